// quorvel-cli's eeprom commands through libkelvor.so on emulated boards: the
// loader runs on the board's 8051 and drives its I2C EEPROM, and the board
// boots from what was written at its next power cycle.
#include <kelvor.h>

#include "Fx2Protocol.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "EepromLoader.h"
#include "EepromProgramming.h"
#include "EmulatedBusFixture.h"
#include "Fx2Images.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Utils.h"

namespace {

using fx2::Eeprom24;
using quorvel::ByteString;
using usbtest::EmulatedFx2;
using usbtest::Fault;

const std::string kDemoHex = QUORVEL_DEMO_HEX;
constexpr fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kEepromRequest = quorvel::kLoaderEepromRequest;
const std::string k24LC128Found = "16384-byte EEPROM at I2C address 0x51, two-byte addresses";
const std::string k24C02Found = "256-byte EEPROM at I2C address 0x50, one-byte addresses";

ByteString DemoC2() {
    return quorvel::C2ImageFromHexFile(kDemoHex, quorvel::FirmwareHeader(),
                                       quorvel::kMaxEepromBytes);
}

// An EEPROM of `size` bytes holding the first `kept` bytes of `image`, erased after them.
std::vector<uint8_t> Holding(const ByteString& image, size_t kept, size_t size) {
    std::vector<uint8_t> bytes(size, 0xFF);
    std::copy_n(image.begin(), kept, bytes.begin());
    return bytes;
}

// The control transfers with this bmRequestType and bRequest the board has seen.
size_t CountOf(const EmulatedFx2& board, uint8_t requestType, uint8_t request) {
    const std::vector<fx2::SetupPacket> setups = board.Setups();
    return static_cast<size_t>(std::count_if(setups.begin(), setups.end(), [&](const auto& s) {
        return s.requestType == requestType && s.request == request;
    }));
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

class EepromProgrammingTest : public EmulatedBusFixture {
protected:
    // A board on port 1 with these EEPROMs, followed while the loader re-enumerates.
    EmulatedFx2& PlugFollowed(std::vector<Eeprom24> eeproms) {
        EmulatedFx2& board = testbed_.Plug(1, {}, std::move(eeproms));
        testbed_.FollowRenumeration(board);
        return board;
    }
    // quorvel-cli eeprom COMMAND --device 0 ARGS...
    ProgramRun Eeprom(const std::string& command, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> line = {"eeprom", command, "--device", "0"};
        line.insert(line.end(), args.begin(), args.end());
        return RunProgram("quorvel-cli", line, temp_ / "no-bus");
    }
    // The board, no longer followed, powers up from its EEPROM.
    void PowerCycle(EmulatedFx2& board) {
        testbed_.StopFollowing(board);
        ASSERT_TRUE(testbed_.PowerCycle(board));
    }
    // The board through libkelvor.so, configured for `ids`.
    void ListUnder(fx2::UsbIds ids) {
        char line[16];
        std::snprintf(line, sizeof line, "%04x:%04x\n", ids.vendor, ids.product);
        WriteDevicesFile(line);
        LoadLibrary();
        ASSERT_EQ(WaitForMask(0b1u), 0b1u);
        const std::optional<quorvel::BoardDetails> details = library_->Binding().Details(0);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->vendorId, ids.vendor);
        EXPECT_EQ(details->productId, ids.product);
    }

    TempDirectory temp_;
};

TEST_F(EepromProgrammingTest, TheDemoWrittenAsC2BootsAtThePowerCycle) {
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    const ByteString image = DemoC2();

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "EEPROM Success\n" + std::to_string(image.size()) +
                           " bytes written and verified, " + k24LC128Found + "\n");
    EXPECT_EQ(board.Eeprom(), Holding(image, image.size(), Eeprom24::k24LC128.size));
    EXPECT_EQ(board.Ids(), fx2::UsbIds{}) << "the loader, until the power cycle";

    PowerCycle(board);
    EXPECT_EQ(board.Ids(), fx2::UsbIds{}) << "the C2 header's IDs while the demo starts";
    ASSERT_TRUE(testbed_.Renumerate(board));
    EXPECT_EQ(board.Ids(), kDemoIds);
    ListUnder(kDemoIds);
    std::vector<uint8_t> period(2);
    uint32_t count = 2;
    ASSERT_EQ(Lib().GenericVendorRead(0, fx2test::kDemoGetPeriod, 0, 0, &count, period.data()), 0u);
    EXPECT_EQ(period, (std::vector<uint8_t>{0xFA, 0x00})) << "the demo answers";
}

struct C0Case {
    const char* name;
    Eeprom24::Kind kind;
    std::vector<std::string> args;
    std::vector<uint8_t> header;
    fx2::UsbIds ids;
    uint16_t device;  // bcdDevice
    std::string found;
};

void PrintTo(const C0Case& c, std::ostream* os) {
    *os << c.name;
}

class EepromWriteC0Test : public EepromProgrammingTest,
                          public testing::WithParamInterface<C0Case> {};

TEST_P(EepromWriteC0Test, TheBoardEnumeratesUnderTheWrittenIdsAtThePowerCycle) {
    const C0Case& c = GetParam();
    EmulatedFx2& board = PlugFollowed({Eeprom24(c.kind, {})});

    const ProgramRun run = Eeprom("write", c.args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "EEPROM Success\n8 bytes written and verified, " + c.found + "\n");
    const ByteString header(c.header.begin(), c.header.end());
    EXPECT_EQ(board.Eeprom(), Holding(header, header.size(), c.kind.size));

    PowerCycle(board);
    EXPECT_EQ(board.Ids(), c.ids);
    const std::vector<uint8_t> descriptor = board.DeviceDescriptor();
    EXPECT_EQ(descriptor.at(12) | descriptor.at(13) << 8, c.device);
    EXPECT_TRUE(board.CpuInReset()) << "a C0 image loads no firmware";
    ListUnder(c.ids);
}

INSTANTIATE_TEST_SUITE_P(Eeproms, EepromWriteC0Test,
                         testing::Values(C0Case{"TwoByteAddressed24LC128",
                                                Eeprom24::k24LC128,
                                                {"--c0", "1209", "0001", "--did", "0102"},
                                                {0xC0, 0x09, 0x12, 0x01, 0x00, 0x02, 0x01, 0x00},
                                                {0x1209, 0x0001},
                                                0x0102,
                                                k24LC128Found},
                                         C0Case{"OneByteAddressed24C02WithAConfigByte",
                                                Eeprom24::k24C02,
                                                {"--c0", "0x0925", "3881", "--config", "01"},
                                                {0xC0, 0x25, 0x09, 0x81, 0x38, 0x00, 0x00, 0x01},
                                                kDemoIds,
                                                0x0000,
                                                k24C02Found}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromProgrammingTest, ShowDescribesTheC2ImageAndEraseMakesTheBoardBootBare) {
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    const ByteString image = DemoC2();
    ASSERT_EQ(Eeprom("write", {"--c2", kDemoHex}).status, 0);

    const ProgramRun show = Eeprom("show");
    ASSERT_EQ(show.status, 0) << show.out << show.err;
    EXPECT_TRUE(StartsWith(
        show.out, k24LC128Found + "\nC2 (firmware): VID 04B4 PID 8613 DID 0000 config 0x00, "))
        << show.out;
    EXPECT_TRUE(show.out.ends_with("\n  E600: 1 byte\nthe last record starts the 8051\n"))
        << show.out;

    const ProgramRun erase = Eeprom("erase");
    ASSERT_EQ(erase.status, 0) << erase.out << erase.err;
    EXPECT_EQ(erase.out,
              "EEPROM Success\nheader blanked (8 bytes of FF, verified): the board boots "
              "bare, " +
                  k24LC128Found + "\n");
    std::vector<uint8_t> erased = Holding(image, image.size(), Eeprom24::k24LC128.size);
    std::fill_n(erased.begin(), 8, 0xFF);
    EXPECT_EQ(board.Eeprom(), erased) << "only the header is blanked";

    const ProgramRun read = Eeprom("read", {"12"});
    ASSERT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(read.out,
              "0000: FF FF FF FF FF FF FF FF" + quorvel::BytesToHexDump(image.substr(8, 4)) + "\n");

    const size_t starts = board.StartCount();
    PowerCycle(board);
    EXPECT_EQ(board.Ids(), fx2::UsbIds{});
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_EQ(board.StartCount(), starts) << "the boot ROM ran nothing";
    ListUnder({fx2::BARE_VENDOR_ID, fx2::BARE_PRODUCT_ID});
}

// A fault on the nth 0xA2 transfer of one direction while the demo's C2 image is written.
struct FaultCase {
    const char* name;
    uint8_t requestType;
    unsigned nth;
    Fault fault;
    uint32_t code;
    std::string said;  // after the code's text; {total} stands for the image's size
    size_t kept;       // bytes of the image in the EEPROM afterwards
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::string WithTotal(std::string text, size_t total) {
    const std::string placeholder = "{total}";
    if (const size_t at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), std::to_string(total));
    }
    return text;
}

class EepromWriteFaultTest : public EepromProgrammingTest,
                             public testing::WithParamInterface<FaultCase> {};

TEST_P(EepromWriteFaultTest, FailsSayingWhatIsKnownWrittenAndSendsNothingMore) {
    const FaultCase& c = GetParam();
    const ByteString image = DemoC2();
    ASSERT_GT(image.size(), c.kept);
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    board.InjectFault(c.nth, c.fault, c.requestType, kEepromRequest);

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    EXPECT_EQ(run.err, quorvel::CodeAndText(c.code) + " " + WithTotal(c.said, image.size()) + "\n");
    EXPECT_EQ(board.Eeprom(), Holding(image, c.kept, Eeprom24::k24LC128.size));
    EXPECT_EQ(CountOf(board, c.requestType, kEepromRequest), c.nth);
    const fx2::SetupPacket last = board.Setups().back();
    EXPECT_EQ(last.requestType, c.requestType) << "a request after the fault";
    EXPECT_EQ(last.request, kEepromRequest) << "a request after the fault";
}

INSTANTIATE_TEST_SUITE_P(
    MidWrite, EepromWriteFaultTest,
    testing::Values(
        FaultCase{"StallOnTheFirstWrite", kVendorOut, 1, Fault::Stall, KELVOR_ERROR_GEN_FAILURE,
                  "Writing stopped at EEPROM address 0000: 0 bytes of {total} known written.", 0},
        FaultCase{"StallOnTheSecondWrite", kVendorOut, 2, Fault::Stall, KELVOR_ERROR_GEN_FAILURE,
                  "Writing stopped at EEPROM address 0100: 256 bytes of {total} known written.",
                  256},
        FaultCase{"UnplugOnTheThirdWrite", kVendorOut, 3, Fault::Unplug,
                  KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                  "Writing stopped at EEPROM address 0200: 512 bytes of {total} known written.",
                  512},
        FaultCase{
            "TimeoutOnTheSecondWrite", kVendorOut, 2, Fault::Timeout, KELVOR_ERROR_SEM_TIMEOUT,
            "Writing stopped at EEPROM address 0100: 256 bytes of {total} known written.", 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromProgrammingTest, AStallOnTheReadBackLeavesTheWrittenImageUnverified) {
    const ByteString image = DemoC2();
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    board.InjectFault(1, Fault::Stall, kVendorIn, kEepromRequest);

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    EXPECT_EQ(run.err, quorvel::CodeAndText(KELVOR_ERROR_GEN_FAILURE) +
                           " Reading back stopped at EEPROM address 0000; the image is not "
                           "verified.\n");
    EXPECT_EQ(board.Eeprom(), Holding(image, image.size(), Eeprom24::k24LC128.size));
    EXPECT_EQ(CountOf(board, kVendorIn, kEepromRequest), 1u) << "a read after the stall";
}

TEST_F(EepromProgrammingTest, AByteStoredWrongIsFoundByTheReadBack) {
    const ByteString image = DemoC2();
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    // The second write's first byte, at 0100, arrives inverted.
    board.InjectFault(2, Fault::Corrupt, kVendorOut, kEepromRequest);

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    const auto wrote = static_cast<uint8_t>(image.at(0x100));
    EXPECT_EQ(run.err, quorvel::CodeAndText(KELVOR_ERROR_EEPROM_MISMATCH) +
                           " First difference at EEPROM address 0100: wrote " +
                           quorvel::Hex(wrote, 2) + ", read " +
                           quorvel::Hex(static_cast<uint8_t>(~wrote), 2) + ".\n");
    std::vector<uint8_t> stored = Holding(image, image.size(), Eeprom24::k24LC128.size);
    stored.at(0x100) ^= 0xFF;
    EXPECT_EQ(board.Eeprom(), stored);
}

// Boards the write is refused on before anything reaches the EEPROM.
struct RefusedCase {
    const char* name;
    std::vector<Eeprom24::Kind> eeproms;
    uint32_t code;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class EepromWriteRefusedTest : public EepromProgrammingTest,
                               public testing::WithParamInterface<RefusedCase> {};

TEST_P(EepromWriteRefusedTest, NothingIsWritten) {
    const RefusedCase& c = GetParam();
    std::vector<Eeprom24> eeproms;
    for (const Eeprom24::Kind& kind : c.eeproms) {
        eeproms.emplace_back(kind, std::vector<uint8_t>{});
    }
    EmulatedFx2& board = PlugFollowed(std::move(eeproms));

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "EEPROM Failure\n");
    EXPECT_TRUE(StartsWith(run.err, quorvel::CodeAndText(c.code))) << run.err;
    EXPECT_EQ(CountOf(board, kVendorOut, kEepromRequest), 0u);
    EXPECT_GT(CountOf(board, kVendorIn, quorvel::kLoaderIdentifyRequest), 0u)
        << "the loader was asked what it found";
    if (!c.eeproms.empty()) {
        EXPECT_EQ(board.Eeprom(), std::vector<uint8_t>(c.eeproms.front().size, 0xFF));
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, EepromWriteRefusedTest,
                         testing::Values(RefusedCase{"NoEeprom", {}, KELVOR_ERROR_NO_EEPROM},
                                         RefusedCase{"TheDemoIsLargerThanThe24C02",
                                                     {Eeprom24::k24C02},
                                                     KELVOR_ERROR_EEPROM_TOO_SMALL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
