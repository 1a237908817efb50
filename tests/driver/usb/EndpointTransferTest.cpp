// Endpoint transfers, interfaces and descriptors through libkelvor.so on an
// emulated board running the endpoint test firmware (tests/driver/usb/firmware).
#include <kelvor.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "RunProgram.h"
#include "TempDirectory.h"

namespace {

using namespace std::chrono_literals;
using usbtest::EmulatedFx2;

constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kBulkIn = 0x86;
constexpr uint8_t kInterruptOut = 0x01;
constexpr uint8_t kInterruptIn = 0x81;
constexpr uint8_t kAlternateOut = 0x04;  // alternate setting 1 only
constexpr uint8_t kAlternateIn = 0x88;
constexpr uint32_t kTimeoutMs = 1000;
// Long enough that only the event the test waits for ends the transfer.
constexpr uint32_t kNeverMs = KELVOR_MAX_TIMEOUT_MS;
// A transfer that nothing will answer ends by its timeout, whatever the machine's speed.
constexpr uint32_t kShortTimeoutMs = 50;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

class EndpointTransferTest : public EmulatedBusFixture {
protected:
    // A board started into the endpoint firmware, back at index 0 under 0925:3882.
    EmulatedFx2& StartedBoard() {
        EmulatedFx2& board = testbed_.Plug(1);
        LoadLibrary();
        EXPECT_TRUE(Binding().HasEndpoints());
        EXPECT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, QUORVEL_ENDPOINT_FIRMWARE), 0u);
        EXPECT_TRUE(testbed_.Renumerate(board)) << "the firmware did not re-enumerate";
        Lib().ClearDevices();
        EXPECT_EQ(WaitForMask(0b1u), 0b1u);
        EXPECT_EQ(ProductIdAt(0), 0x3882u);
        return board;
    }
    quorvel::TKelvorBinding Binding() const { return library_->Binding(); }

    uint32_t Write(uint8_t endpoint, const std::vector<uint8_t>& data, size_t* done,
                   uint32_t timeoutMs = kTimeoutMs) const {
        return Binding().EndpointWrite(0, endpoint, data, timeoutMs, done);
    }
    uint32_t Read(uint8_t endpoint, size_t count, std::vector<uint8_t>* bytes,
                  uint32_t timeoutMs = kTimeoutMs) const {
        bytes->assign(count, 0);
        size_t done = 0;
        const uint32_t rc = Binding().EndpointRead(0, endpoint, *bytes, timeoutMs, &done);
        bytes->resize(done);
        return rc;
    }

    TempDirectory temp_;
};

TEST_F(EndpointTransferTest, BulkAndInterruptMoveBytesBothWaysWithTheirCounts) {
    EmulatedFx2& board = StartedBoard();
    struct Case {
        const char* name;
        uint8_t endpoint;
        size_t sent;   // by the test to an OUT endpoint, or by the board on an IN one
        size_t asked;  // the read's count
        size_t done;
    };
    const Case cases[] = {
        {"bulk OUT, several packets and a short one", kBulkOut, 1300, 0, 1300},
        {"bulk OUT, no bytes", kBulkOut, 0, 0, 0},
        {"interrupt OUT, one packet", kInterruptOut, 64, 0, 64},
        {"bulk IN, a short packet ends the read", kBulkIn, 700, 2048, 700},
        {"bulk IN, the read is full", kBulkIn, 1024, 1024, 1024},
        {"interrupt IN", kInterruptIn, 10, 64, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Pattern(c.sent, c.endpoint);
        if ((c.endpoint & KELVOR_ENDPOINT_IN) == 0) {
            const std::vector<uint8_t> before = board.ReceivedOut(c.endpoint);
            size_t done = 99;
            EXPECT_EQ(Write(c.endpoint, bytes, &done), 0u);
            EXPECT_EQ(done, c.done);
            const std::vector<uint8_t> after = board.ReceivedOut(c.endpoint);
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + static_cast<ptrdiff_t>(before.size()),
                                           after.end()),
                      bytes);
        } else {
            board.SendIn(c.endpoint, bytes);
            std::vector<uint8_t> read;
            EXPECT_EQ(Read(c.endpoint, c.asked, &read), 0u);
            EXPECT_EQ(read.size(), c.done);
            EXPECT_EQ(read, bytes);
        }
    }
}

TEST_F(EndpointTransferTest, EndpointsThatAreNotThereOrTheOtherWayAreRefusedBeforeAnyUrb) {
    EmulatedFx2& board = StartedBoard();
    struct Case {
        const char* name;
        bool read;
        uint32_t endpoint;
        uint32_t count;
        uint32_t timeoutMs;
        uint32_t code;
    };
    const Case cases[] = {
        {"write to an IN address", false, kBulkIn, 4, kTimeoutMs, KELVOR_ERROR_WRONG_DIRECTION},
        {"read from an OUT address", true, kBulkOut, 4, kTimeoutMs, KELVOR_ERROR_WRONG_DIRECTION},
        {"read from EP2, which is OUT only", true, 0x82, 4, kTimeoutMs,
         KELVOR_ERROR_WRONG_DIRECTION},
        {"write to EP6, which is IN only", false, 0x06, 4, kTimeoutMs,
         KELVOR_ERROR_WRONG_DIRECTION},
        {"no endpoint 3", false, 0x03, 4, kTimeoutMs, KELVOR_ERROR_NO_ENDPOINT},
        {"EP8 is in alternate setting 1 only", true, kAlternateIn, 4, kTimeoutMs,
         KELVOR_ERROR_NO_ENDPOINT},
        {"endpoint 0 is not a data endpoint", false, 0x00, 4, kTimeoutMs, KELVOR_ERROR_NO_ENDPOINT},
        {"address past a byte", true, 0x186, 4, kTimeoutMs, KELVOR_ERROR_INVALID_PARAMETER},
        {"no timeout", true, kBulkIn, 4, 0, KELVOR_ERROR_INVALID_PARAMETER},
        {"timeout past the limit", true, kBulkIn, 4, KELVOR_MAX_TIMEOUT_MS + 1,
         KELVOR_ERROR_INVALID_PARAMETER},
        {"count past the limit", false, kBulkOut, KELVOR_MAX_ENDPOINT_TRANSFER + 1, kTimeoutMs,
         KELVOR_ERROR_INVALID_PARAMETER},
    };
    const KelvorEndpointEntries& lib = library_->EndpointEntries();
    std::vector<uint8_t> buffer(KELVOR_MAX_ENDPOINT_TRANSFER + 1);
    const size_t setups = board.Setups().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = c.count;
        const uint32_t rc =
            c.read ? lib.KELVOR_EndpointRead(0, c.endpoint, c.timeoutMs, &count, buffer.data())
                   : lib.KELVOR_EndpointWrite(0, c.endpoint, c.timeoutMs, &count, buffer.data());
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_TRUE(board.ReceivedOut(0x03).empty());
    EXPECT_EQ(board.Setups().size(), setups);
}

TEST_F(EndpointTransferTest, ATimeoutGivesTheBytesSoFarAndLeavesTheEndpointUsable) {
    EmulatedFx2& board = StartedBoard();
    std::vector<uint8_t> read;
    EXPECT_EQ(Read(kBulkIn, 512, &read, kShortTimeoutMs), uint32_t{KELVOR_ERROR_SEM_TIMEOUT});
    EXPECT_TRUE(read.empty());

    // One whole packet, then nothing: the read waits for more until its timeout.
    const std::vector<uint8_t> first = Pattern(512, 1);
    board.SendIn(kBulkIn, first);
    EXPECT_EQ(Read(kBulkIn, 1024, &read, kShortTimeoutMs), uint32_t{KELVOR_ERROR_SEM_TIMEOUT});
    EXPECT_EQ(read, first);

    const std::vector<uint8_t> next = Pattern(100, 2);
    board.SendIn(kBulkIn, next);
    EXPECT_EQ(Read(kBulkIn, 1024, &read), 0u);
    EXPECT_EQ(read, next);

    // The OUT endpoint takes one packet, then NAKs.
    board.LimitOut(kBulkOut, 512);
    size_t done = 0;
    EXPECT_EQ(Write(kBulkOut, Pattern(1024), &done, kShortTimeoutMs),
              uint32_t{KELVOR_ERROR_SEM_TIMEOUT});
    EXPECT_EQ(done, 512u);
    EXPECT_EQ(board.ReceivedOut(kBulkOut), Pattern(512));
    board.LimitOut(kBulkOut, SIZE_MAX);
    EXPECT_EQ(Write(kBulkOut, Pattern(10, 3), &done), 0u);
    EXPECT_EQ(done, 10u);
}

TEST_F(EndpointTransferTest, AStallIsToldAndTheHaltClearedForTheNextTransfer) {
    EmulatedFx2& board = StartedBoard();
    board.Halt(kBulkIn);
    std::vector<uint8_t> read;
    EXPECT_EQ(Read(kBulkIn, 512, &read), uint32_t{KELVOR_ERROR_GEN_FAILURE});
    const fx2::SetupPacket clear = board.Setups().back();
    EXPECT_EQ(clear.requestType, 0x02);  // CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint
    EXPECT_EQ(clear.request, 0x01);
    EXPECT_EQ(clear.index, kBulkIn);

    board.SendIn(kBulkIn, Pattern(3));
    EXPECT_EQ(Read(kBulkIn, 512, &read), 0u);
    EXPECT_EQ(read, Pattern(3));
}

TEST_F(EndpointTransferTest, AnUnplugEndsTransfersInFlightAsNotConnectedWithTheirBytes) {
    EmulatedFx2& board = StartedBoard();
    auto reading = std::async(std::launch::async, [&] {
        std::vector<uint8_t> read;
        const uint32_t rc = Read(kBulkIn, 2048, &read, kNeverMs);
        return std::pair(rc, read);
    });
    ASSERT_TRUE(board.WaitForPending(kBulkIn, 1, 10s));
    board.SendIn(kBulkIn, Pattern(512, 4));
    testbed_.Unplug(board);
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    const auto [rc, read] = reading.get();
    EXPECT_EQ(rc, uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(read, Pattern(512, 4));

    size_t done = 7;
    EXPECT_EQ(Write(kBulkOut, Pattern(4), &done), uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(done, 0u);
}

TEST_F(EndpointTransferTest, AlternateSettingsChangeTheEndpointsTransfersFind) {
    EmulatedFx2& board = StartedBoard();
    const quorvel::TKelvorBinding lib = Binding();
    EXPECT_EQ(lib.SelectInterface(0, 0, 1), 0u);
    EXPECT_EQ(board.Alternate(), 1);
    const fx2::SetupPacket set = board.Setups().back();
    EXPECT_EQ(set.request, 0x0B);  // SET_INTERFACE
    EXPECT_EQ(set.value, 1);

    std::vector<uint8_t> read;
    EXPECT_EQ(Read(kBulkIn, 512, &read), uint32_t{KELVOR_ERROR_NO_ENDPOINT});
    board.SendIn(kAlternateIn, Pattern(20));
    EXPECT_EQ(Read(kAlternateIn, 512, &read), 0u);
    EXPECT_EQ(read, Pattern(20));
    size_t done = 0;
    EXPECT_EQ(Write(kAlternateOut, Pattern(600), &done), 0u);
    EXPECT_EQ(board.ReceivedOut(kAlternateOut), Pattern(600));

    EXPECT_EQ(lib.SelectInterface(0, 0, 2), uint32_t{KELVOR_ERROR_NO_INTERFACE});
    EXPECT_EQ(lib.SelectInterface(0, 1, 0), uint32_t{KELVOR_ERROR_NO_INTERFACE});
    EXPECT_EQ(board.Alternate(), 1);
    EXPECT_EQ(lib.SelectInterface(0, 0, 0), 0u);
    EXPECT_EQ(Write(kAlternateOut, Pattern(4), &done), uint32_t{KELVOR_ERROR_NO_ENDPOINT});
    EXPECT_EQ(Write(kBulkOut, Pattern(4), &done), 0u);
}

TEST_F(EndpointTransferTest, DescriptorsAreReadAsTheFirmwareGivesThem) {
    EmulatedFx2& board = StartedBoard();
    const quorvel::TKelvorBinding lib = Binding();
    std::vector<uint8_t> buffer(KELVOR_MAX_TRANSFER);
    size_t received = 0;
    EXPECT_EQ(lib.ReadDescriptor(0, 1, 0, 0, buffer, &received), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + received),
              board.DeviceDescriptor());

    EXPECT_EQ(lib.ReadDescriptor(0, 2, 0, 0, buffer, &received), 0u);
    EXPECT_EQ(received, 69u);
    EXPECT_EQ(buffer[1], 0x02);
    std::vector<uint8_t> head(9);
    EXPECT_EQ(lib.ReadDescriptor(0, 2, 0, 0, head, &received), 0u);
    EXPECT_EQ(received, 9u);
    EXPECT_EQ(head[2], 69);  // wTotalLength, for the caller's second read

    EXPECT_EQ(lib.ReadDescriptor(0, 3, 1, 0x0409, buffer, &received), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + received),
              (std::vector<uint8_t>{0x04, 0x03, 'Q', 0x00}));
    EXPECT_EQ(lib.ReadDescriptor(0, 3, 9, 0x0409, buffer, &received),
              uint32_t{KELVOR_ERROR_GEN_FAILURE});
    EXPECT_EQ(received, 0u);

    const KelvorEndpointEntries& raw = library_->EndpointEntries();
    uint32_t count = KELVOR_MAX_TRANSFER + 1;
    std::vector<uint8_t> large(count);
    EXPECT_EQ(raw.KELVOR_ReadDescriptor(0, 1, 0, 0, &count, large.data()),
              uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
    EXPECT_EQ(count, 0u);
    count = 18;
    EXPECT_EQ(raw.KELVOR_ReadDescriptor(0, 0x100, 0, 0, &count, large.data()),
              uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
}

TEST_F(EndpointTransferTest, ATransferHoldsTheBoardAsAVendorRequestDoes) {
    EmulatedFx2& board = StartedBoard();
    // For the other program, which did not start the board.
    WriteDevicesFile("0925:3882\n");
    size_t done = 0;
    ASSERT_EQ(Write(kBulkOut, Pattern(8), &done), 0u);
    const ProgramRun write = RunProgram(
        "quorvel-cli", {"write", "--device", "0", "B1", "0000", "0", "AA"}, temp_ / "no-bus");
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("170"), std::string::npos) << write.err;

    ASSERT_EQ(Lib().KELVOR_CloseDevice(0), 0u);
    const ProgramRun after = RunProgram(
        "quorvel-cli", {"read", "--device", "0", "B2", "0000", "0", "2"}, temp_ / "no-bus");
    // The firmware stalls every vendor request: it got through.
    EXPECT_NE(after.err.find("31"), std::string::npos) << after.err;
    EXPECT_EQ(board.ReceivedOut(kBulkOut), Pattern(8));
}

TEST_F(EndpointTransferTest, AKernelDriverOnTheInterfaceIsNamedAndNeverDetached) {
    EmulatedFx2& board = StartedBoard();
    testbed_.BindKernelDriver(board, "usbtest");
    const quorvel::TKelvorBinding lib = Binding();
    size_t done = 0;
    EXPECT_EQ(Write(kBulkOut, Pattern(4), &done), uint32_t{KELVOR_ERROR_KERNEL_DRIVER});
    const std::string text = lib.LastErrorText();
    EXPECT_NE(text.find("kernel driver usbtest"), std::string::npos) << text;
    EXPECT_NE(text.find("1-1:1.0"), std::string::npos) << text;
    EXPECT_NE(text.find("/sys/bus/usb/drivers/usbtest/unbind"), std::string::npos) << text;
    EXPECT_EQ(lib.SelectInterface(0, 0, 1), uint32_t{KELVOR_ERROR_KERNEL_DRIVER});
    EXPECT_NE(lib.LastErrorText().find("usbtest"), std::string::npos);
    EXPECT_EQ(board.KernelDriver(), "usbtest");
    EXPECT_TRUE(board.ReceivedOut(kBulkOut).empty());

    // A call that fails for another reason says nothing more.
    EXPECT_EQ(Write(0x03, Pattern(4), &done), uint32_t{KELVOR_ERROR_NO_ENDPOINT});
    EXPECT_EQ(lib.LastErrorText(), "");
}

}  // namespace
