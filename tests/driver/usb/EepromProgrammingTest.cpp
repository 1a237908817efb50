// quorvel-cli's eeprom commands through libkelvor.so on emulated boards: the
// loader runs on the board's 8051 and drives its I2C EEPROM, and the board
// boots from what was written at its next power cycle.
#include <fcntl.h>
#include <kelvor.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fx2Protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "EepromLoader.h"
#include "EepromProgramming.h"
#include "EmulatedBusFixture.h"
#include "Fx2Images.h"
#include "HexOracle.h"
#include "RamWrites.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Utils.h"

extern char** environ;

namespace {

using namespace std::string_literals;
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

bool Holds(const std::vector<uint8_t>& eeprom, const ByteString& image) {
    const std::span<const uint8_t> bytes = quorvel::AsBytes(image);
    return eeprom.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), eeprom.begin());
}

// The control transfers with this bmRequestType and bRequest the board has seen.
std::vector<fx2::SetupPacket> SetupsOf(const EmulatedFx2& board, uint8_t requestType,
                                       uint8_t request) {
    std::vector<fx2::SetupPacket> setups = board.Setups();
    std::erase_if(setups, [&](const auto& s) {
        return s.requestType != requestType || s.request != request;
    });
    return setups;
}

size_t CountOf(const EmulatedFx2& board, uint8_t requestType, uint8_t request) {
    return SetupsOf(board, requestType, request).size();
}

// quorvel-cli started without waiting for it; killed when it has not ended by
// the end of its scope.
class StartedCli {
public:
    explicit StartedCli(const std::vector<std::string>& args) {
        const std::string cli = QUORVEL_BIN_DIR "/quorvel-cli";
        std::vector<char*> argv = {const_cast<char*>(cli.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StartedCli() {
        if (!Ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StartedCli(const StartedCli&) = delete;
    StartedCli& operator=(const StartedCli&) = delete;

    bool Started() const { return pid_ != 0; }
    bool Ended() {
        ended_ = ended_ || pid_ == 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
        return ended_;
    }

private:
    pid_t pid_ = 0;
    bool ended_ = false;
};

// Polls until `done` or a minute has passed; false then.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
    const std::vector<fx2::SetupPacket> writes = SetupsOf(board, kVendorOut, kEepromRequest);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front().value, 0u) << "the boot marker is blanked first";
    EXPECT_EQ(writes.front().length, 1u);
    EXPECT_EQ(writes[1].value, 1u);
    EXPECT_EQ(writes[1].length, quorvel::kEepromWriteChunk - 1) << "aligned to the chunks";
    EXPECT_EQ(writes.back().value, 0u) << "and written last";
    EXPECT_EQ(writes.back().length, 1u);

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
    size_t kept;       // bytes of the image from address 1 on in the EEPROM afterwards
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

// An erased EEPROM after the blanked first byte and `kept` bytes of the image after it.
std::vector<uint8_t> BlankedHolding(const ByteString& image, size_t kept) {
    std::vector<uint8_t> bytes = Holding(image, kept + 1, Eeprom24::k24LC128.size);
    bytes[0] = 0xFF;
    return bytes;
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
    EXPECT_EQ(board.Eeprom(), BlankedHolding(image, c.kept));
    EXPECT_EQ(CountOf(board, c.requestType, kEepromRequest), c.nth);
    const fx2::SetupPacket last = board.Setups().back();
    EXPECT_EQ(last.requestType, c.requestType) << "a request after the fault";
    EXPECT_EQ(last.request, kEepromRequest) << "a request after the fault";
}

constexpr const char* kBootsBare = "; the first byte is FF, so the board boots bare.";

INSTANTIATE_TEST_SUITE_P(
    MidWrite, EepromWriteFaultTest,
    testing::Values(
        FaultCase{"StallBlankingTheFirstByte", kVendorOut, 1, Fault::Stall,
                  KELVOR_ERROR_GEN_FAILURE,
                  "Writing stopped at EEPROM address 0000: 0 bytes of {total} known written.", 0},
        FaultCase{"StallOnTheFirstChunk", kVendorOut, 2, Fault::Stall, KELVOR_ERROR_GEN_FAILURE,
                  "Writing stopped at EEPROM address 0001: 0 bytes of {total} known written"s +
                      kBootsBare,
                  0},
        FaultCase{"UnplugOnTheSecondChunk", kVendorOut, 3, Fault::Unplug,
                  KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                  "Writing stopped at EEPROM address 0100: 255 bytes of {total} known written"s +
                      kBootsBare,
                  255},
        FaultCase{"TimeoutOnTheThirdChunk", kVendorOut, 4, Fault::Timeout, KELVOR_ERROR_SEM_TIMEOUT,
                  "Writing stopped at EEPROM address 0200: 511 bytes of {total} known written"s +
                      kBootsBare,
                  511}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromProgrammingTest, AStallOnTheFirstByteWrittenLastLeavesABareBoard) {
    const ByteString image = DemoC2();
    EmulatedFx2& clean = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    ASSERT_EQ(Eeprom("write", {"--c2", kDemoHex}).status, 0);
    const auto writes = static_cast<unsigned>(CountOf(clean, kVendorOut, kEepromRequest));
    testbed_.Unplug(clean);
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    board.InjectFault(writes, Fault::Stall, kVendorOut, kEepromRequest);

    const ProgramRun run = Eeprom("write", {"--c2", kDemoHex});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              quorvel::CodeAndText(KELVOR_ERROR_GEN_FAILURE) +
                  " Writing stopped at EEPROM address 0000: " + std::to_string(image.size() - 1) +
                  " bytes of " + std::to_string(image.size()) +
                  " known written, all but the first byte; until it is written the "
                  "board boots bare.\n");
    EXPECT_EQ(board.Eeprom(), BlankedHolding(image, image.size() - 1));
    const size_t starts = board.StartCount();
    PowerCycle(board);
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_EQ(board.StartCount(), starts) << "the boot ROM ran nothing";
}

// Firmware that stays on the bus as the chip's own device: it marks 1000 and loops.
const fx2test::Image kMarksAndLoops = {{0x0000, {0x90, 0x10, 0x00, 0x74, 0x0A, 0xF0, 0x80, 0xFE}}};

// The EEPROM holds an old C2 image; a writer of the demo's is killed while the
// board holds its nth EEPROM write unanswered, for every n until the writer
// finishes. At the power cycle the board boots the old image, the new one or
// bare, never a mix, and eeprom show says the same.
TEST_F(EepromProgrammingTest, AWriterKilledAtAnyPacketLeavesTheOldImageTheNewOneOrABareBoard) {
    WriteDevicesFile("0925:3881\n");  // the demo, once it runs
    const std::string oldHex = fx2test::WriteHex(kMarksAndLoops, temp_ / "old.hex");
    const ByteString oldImage =
        quorvel::C2ImageFromHexFile(oldHex, quorvel::FirmwareHeader(), quorvel::kMaxEepromBytes);
    const ByteString newImage = DemoC2();
    std::set<std::string> booted;
    for (unsigned packet = 1;; ++packet) {
        SCOPED_TRACE("the writer killed at its EEPROM write " + std::to_string(packet));
        ASSERT_LT(packet, 100u) << "the writer never finished";
        EmulatedFx2& board =
            PlugFollowed({Eeprom24(Eeprom24::k24LC128, {oldImage.begin(), oldImage.end()})});
        board.InjectFault(packet, Fault::Timeout, kVendorOut, kEepromRequest);
        bool finished = false;
        {
            StartedCli writer({"eeprom", "write", "--device", "0", "--c2", kDemoHex});
            ASSERT_TRUE(writer.Started());
            ASSERT_TRUE(WaitUntil([&] {
                return writer.Ended() || CountOf(board, kVendorOut, kEepromRequest) >= packet;
            }));
            finished = CountOf(board, kVendorOut, kEepromRequest) < packet;
        }
        const size_t starts = board.StartCount();
        PowerCycle(board);
        const std::vector<uint8_t> eeprom = board.Eeprom();
        std::string described = quorvel::DescribeEeprom(quorvel::ReadEepromImage(eeprom));
        if (Holds(eeprom, oldImage)) {
            booted.insert("old");
            ASSERT_EQ(board.StartCount(), starts + 1);
            EXPECT_EQ(board.Starts().back(), ExpectedMainRam(oldHex));
        } else if (Holds(eeprom, newImage)) {
            booted.insert("new");
            ASSERT_EQ(board.StartCount(), starts + 1);
            EXPECT_EQ(board.Starts().back(), ExpectedMainRam(kDemoHex));
            ASSERT_TRUE(testbed_.Renumerate(board)) << "the demo comes back as itself";
        } else {
            booted.insert("bare");
            EXPECT_EQ(eeprom.at(0), 0xFF) << "a mix of the two images: " << described;
            EXPECT_TRUE(board.CpuInReset());
            EXPECT_EQ(board.StartCount(), starts) << "the boot ROM ran something";
            EXPECT_EQ(described.rfind("no valid image: the first byte is FF", 0), 0u) << described;
        }
        testbed_.FollowRenumeration(board);
        const ProgramRun show = Eeprom("show");
        EXPECT_EQ(show.out, k24LC128Found + "\n" + described + "\n") << show.err;
        testbed_.Unplug(board);
        if (finished) {
            break;
        }
    }
    EXPECT_EQ(booted, (std::set<std::string>{"bare", "new", "old"}));
}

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
    // The first byte of the third write (the blanked marker, then the chunk at
    // 0001, then this one at 0100) arrives inverted.
    board.InjectFault(3, Fault::Corrupt, kVendorOut, kEepromRequest);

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

// The loader is started with the library in this process; the test steps the
// board through its re-enumeration and asks another program meanwhile.
class EepromLoaderHoldTest : public EepromProgrammingTest {
protected:
    void SetUp() override {
        EepromProgrammingTest::SetUp();
        board_ = &testbed_.Plug(1, {}, {Eeprom24(Eeprom24::k24LC128, {})});
        LoadLibrary();
        ASSERT_EQ(Lib().GetDevices(), 0b1u);
        ASSERT_EQ(quorvel::LoadLoader(library_->Binding(), 0).code, 0u);
    }
    // The loader leaves the bus, this process looks while it is away, and it
    // comes back at a new address.
    void ReEnumerate() {
        ASSERT_TRUE(testbed_.LeaveForRenumeration(*board_));
        EXPECT_EQ(Lib().GetDevices(), 0u);
        ASSERT_TRUE(testbed_.ComeBack(*board_));
    }
    // Another program asks the board who it is.
    ProgramRun Identify() const {
        return RunProgram("quorvel-cli", {"read", "--device", "0", "AE", "0", "0", "8"},
                          temp_ / "no-bus");
    }
    quorvel::LoaderStep WaitForLoader() const {
        quorvel::LoaderInfo info;
        return quorvel::WaitForLoader(library_->Binding(), 0, quorvel::kLoaderWait, info);
    }

    EmulatedFx2* board_ = nullptr;
};

TEST_F(EepromLoaderHoldTest, TheBoardStaysHeldWhileTheLoaderReEnumerates) {
    const ProgramRun starting = Identify();
    EXPECT_EQ(starting.status, 1);
    EXPECT_NE(starting.err.find("170"), std::string::npos) << starting.err;
    ReEnumerate();
    ASSERT_EQ(Lib().GetDevices(), 0b1u) << "the first look at the board back holds it";
    const ProgramRun back = Identify();
    EXPECT_EQ(back.status, 1);
    EXPECT_NE(back.err.find("170"), std::string::npos) << back.err;
    EXPECT_EQ(CountOf(*board_, kVendorIn, quorvel::kLoaderIdentifyRequest), 0u)
        << "another program's request reached the board";

    const quorvel::LoaderStep step = WaitForLoader();
    EXPECT_EQ(step.code, 0u) << step.problem;
    ASSERT_EQ(Lib().KELVOR_CloseDevice(0), 0u);
    const ProgramRun closed = Identify();
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(closed.out.substr(0, 11), "51 56 4C 44") << "QVLD";
}

TEST_F(EepromLoaderHoldTest, AnotherProgramThatGetsInFirstIsNamed) {
    ReEnumerate();
    // Another program takes the new node before this one looks again.
    const int other = open(board_->DevNode().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    const quorvel::LoaderStep step = WaitForLoader();
    close(other);
    EXPECT_EQ(step.code, uint32_t{KELVOR_ERROR_BUSY});
    EXPECT_EQ(step.problem,
              "It got in while the loader started, before the loader answered; nothing reached "
              "the EEPROM.");
    EXPECT_EQ(CountOf(*board_, kVendorIn, quorvel::kLoaderIdentifyRequest), 0u);
}

}  // namespace
