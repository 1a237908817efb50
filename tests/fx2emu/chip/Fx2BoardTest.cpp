#include "Fx2Board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Fx2Enumeration.h"
#include "Fx2Images.h"

namespace {

using fx2::Fx2Board;
using fx2::SetupPacket;
using fx2::TransferResult;
using fx2::TransferStatus;
using fx2::UsbIds;
using fx2test::Image;

constexpr uint64_t kMs = fx2::kTicksPerMs;
constexpr uint64_t kTimeout = 1000 * kMs;

TransferResult Out(Fx2Board& board, uint8_t request, uint16_t value, std::vector<uint8_t> data) {
    return board.Control({0x40, request, value, 0, static_cast<uint16_t>(data.size())}, data,
                         kTimeout);
}

TransferResult In(Fx2Board& board, uint8_t request, uint16_t value, std::vector<uint8_t>& data) {
    return board.Control({0xC0, request, value, 0, static_cast<uint16_t>(data.size())}, data,
                         kTimeout);
}

bool Write(Fx2Board& board, uint16_t address, std::vector<uint8_t> bytes) {
    return Out(board, fx2::REQ_RAM, address, std::move(bytes)).status == TransferStatus::Done;
}

std::vector<uint8_t> Read(Fx2Board& board, uint16_t address, size_t count) {
    std::vector<uint8_t> bytes(count, 0xEE);
    const TransferResult r = In(board, fx2::REQ_RAM, address, bytes);
    EXPECT_EQ(r.status, TransferStatus::Done);
    EXPECT_EQ(r.length, count);
    return bytes;
}

// What the host tool does: hold the 8051, write the image, let it go.
void Upload(Fx2Board& board, const Image& image) {
    ASSERT_TRUE(Write(board, fx2::REG_CPUCS, {fx2::CPUCS_8051RES}));
    for (const fx2test::Chunk& chunk : image) {
        for (size_t at = 0; at < chunk.bytes.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, chunk.bytes.size() - at);
            ASSERT_TRUE(Write(board, static_cast<uint16_t>(chunk.address + at),
                              {chunk.bytes.begin() + at, chunk.bytes.begin() + at + n}));
        }
    }
    ASSERT_TRUE(Write(board, fx2::REG_CPUCS, {0x00}));
}

std::vector<uint8_t> StandardIn(Fx2Board& board, uint8_t request, uint16_t value, uint16_t length,
                                TransferStatus* status = nullptr) {
    std::vector<uint8_t> data(length);
    const TransferResult r = board.Control({0x80, request, value, 0, length}, data, kTimeout);
    if (status != nullptr) {
        *status = r.status;
    }
    data.resize(r.length);
    return data;
}

TEST(Fx2Board, ComesUpBareWithClearedRamInReset) {
    Fx2Board board;
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_TRUE(board.Usb().Attached());
    EXPECT_FALSE(board.Usb().Renumerated());
    EXPECT_EQ(Read(board, 0x0000, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Read(board, fx2::REG_CPUCS, 1), (std::vector<uint8_t>{fx2::CPUCS_8051RES}));
    const std::vector<uint8_t> device = StandardIn(board, 0x06, 0x0100, 64);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[8] | device[9] << 8, 0x04B4);
    EXPECT_EQ(device[10] | device[11] << 8, 0x8613);
}

struct RamCase {
    const char* name;
    uint16_t address;
    std::vector<uint8_t> written;
    std::vector<uint8_t> readBack;
};

void PrintTo(const RamCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2BoardRam : public testing::TestWithParam<RamCase> {};

TEST_P(Fx2BoardRam, KeepsWhatLiesInRamAndDropsTheRest) {
    const RamCase& c = GetParam();
    Fx2Board board;
    ASSERT_TRUE(Write(board, c.address, c.written));
    EXPECT_EQ(Read(board, c.address, c.written.size()), c.readBack);
    EXPECT_TRUE(board.CpuInReset());
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Fx2BoardRam,
    testing::Values(RamCase{"MainRamStart", 0x0000, {1, 2, 3}, {1, 2, 3}},
                    RamCase{"MainRamEnd", 0x3FFE, {4, 5}, {4, 5}},
                    RamCase{"PastMainRam", 0x3FFF, {6, 7, 8}, {6, 0, 0}},
                    RamCase{"ScratchRam", 0xE000, {9, 10}, {9, 10}},
                    RamCase{"PastScratchRam", 0xE1FF, {11, 12}, {11, 0}},
                    RamCase{"BetweenRegions", 0x8000, {13}, {0}},
                    RamCase{"RunIntoCpucsHoldingReset", 0xE5FF, {14, 0x01}, {0, 0x01}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Board, BareChipStallsVendorRequestsButTheLoader) {
    Fx2Board board;
    EXPECT_EQ(Out(board, 0xA1, 0, {1}).status, TransferStatus::Stalled);
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(In(board, 0x40, 0, buffer).status, TransferStatus::Stalled);
    EXPECT_EQ(board.Peek(0x0000), 0);
}

// Hand-assembled programs for what firmware may do wrong.
const Image kLoopsForever = {{0, {0x80, 0xFE}}};  // SJMP $
// USBCS = RENUM without DISCON, then SJMP $: requests reach a firmware that never answers.
const Image kRenumeratesThenHangs = {{0, {0x90, 0xE6, 0x80, 0x74, 0x02, 0xF0, 0x80, 0xFE}}};
const Image kReservedOpcode = {{0, {0x90, 0xE6, 0x80, 0x74, 0x02, 0xF0, 0xA5}}};
// Writes DPL ^ 0x5A to every register from 0xE400 to 0xE7FF, over and over.
const Image kScribbles = {{0,
                           {0x90, 0xE4, 0x00, 0xE5, 0x82, 0x64, 0x5A, 0xF0, 0xA3, 0xE5, 0x83, 0xB4,
                            0xE8, 0xF5, 0x80, 0xF0}}};

TEST(Fx2Board, FirmwareThatNeverRenumeratesLeavesTheBareDevice) {
    Fx2Board board;
    Upload(board, kLoopsForever);
    board.Run(500 * kMs);
    EXPECT_FALSE(board.CpuInReset());
    EXPECT_TRUE(board.Usb().Attached());
    EXPECT_FALSE(board.Usb().Renumerated());
    EXPECT_EQ(board.Cpu().Pc(), 0x0000);
    const fx2::Enumeration e = fx2::Enumerate(board, 5, kTimeout);
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.ids, (UsbIds{0x04B4, 0x8613}));
}

struct BadFirmwareCase {
    const char* name;
    Image image;
    TransferStatus expected;
};

void PrintTo(const BadFirmwareCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2BoardBadFirmware : public testing::TestWithParam<BadFirmwareCase> {};

TEST_P(Fx2BoardBadFirmware, RequestsEndWithinTheTimeoutAndTheLoaderStillAnswers) {
    const BadFirmwareCase& c = GetParam();
    Fx2Board board;
    Upload(board, c.image);
    board.Run(10 * kMs);
    const uint64_t before = board.Ticks();
    std::vector<uint8_t> buffer(2);
    EXPECT_EQ(In(board, 0xB0, 0, buffer).status, c.expected);
    EXPECT_LE(board.Ticks() - before, kTimeout + kMs);
    if (board.Usb().Attached()) {
        EXPECT_EQ(Read(board, 0x0000, 1), (std::vector<uint8_t>{c.image[0].bytes[0]}));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Fx2BoardBadFirmware,
                         testing::Values(BadFirmwareCase{"NeverAnswers", kRenumeratesThenHangs,
                                                         TransferStatus::TimedOut},
                                         BadFirmwareCase{"Faults", kReservedOpcode,
                                                         TransferStatus::TimedOut},
                                         BadFirmwareCase{"ScribblesOverTheUsbRegisters", kScribbles,
                                                         TransferStatus::Gone}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Board, StoppedFirmwareIsShownWithItsReason) {
    Fx2Board board;
    Upload(board, kReservedOpcode);
    board.Run(kMs);
    EXPECT_NE(board.Cpu().Fault().find("0x0006"), std::string::npos) << board.Cpu().Fault();
}

// The demo leaves the bus for 100 ms and comes back as 0925:3881.
class Fx2BoardDemo : public testing::Test {
protected:
    void SetUp() override {
        Upload(board, fx2test::DemoImage());
        board.Run(20 * kMs);
        ASSERT_FALSE(board.Usb().Attached()) << "DISCON while the demo waits";
        board.Run(100 * kMs);
        ASSERT_TRUE(board.Usb().Attached());
        ASSERT_TRUE(board.Usb().Renumerated());
        enumeration = fx2::Enumerate(board, 7, kTimeout);
        ASSERT_EQ(enumeration.error, "");
    }
    Fx2Board board;
    fx2::Enumeration enumeration;
};

TEST_F(Fx2BoardDemo, EnumeratesWithTheDescriptorsItHolds) {
    EXPECT_EQ(enumeration.ids, (UsbIds{fx2test::kDemoVendor, fx2test::kDemoProduct}));
    EXPECT_EQ(enumeration.device, Read(board, 0x3C00, 18));
    EXPECT_EQ(enumeration.configuration, Read(board, 0x3C12, 18));
    EXPECT_EQ(board.Usb().Address(), 7);
    EXPECT_EQ(board.Usb().Attachments(), 1u);
}

TEST_F(Fx2BoardDemo, SudptrCutsTheTransferToTheDescriptor) {
    struct Case {
        uint16_t value;
        uint16_t length;
        size_t expected;
    };
    for (const Case& c : {Case{0x0100, 8, 8}, Case{0x0100, 255, 18}, Case{0x0200, 9, 9},
                          Case{0x0200, 1000, 18}, Case{0x0300, 255, 4}}) {
        TransferStatus status{};
        EXPECT_EQ(StandardIn(board, 0x06, c.value, c.length, &status).size(), c.expected)
            << std::hex << c.value << " " << std::dec << c.length;
        EXPECT_EQ(status, TransferStatus::Done);
    }
    TransferStatus status{};
    StandardIn(board, 0x06, 0x0600, 10, &status);
    EXPECT_EQ(status, TransferStatus::Stalled) << "no device qualifier";
}

TEST_F(Fx2BoardDemo, SetsAndReadsItsBlinkPeriod) {
    std::vector<uint8_t> period(2);
    ASSERT_EQ(In(board, fx2test::kDemoGetPeriod, 0, period).status, TransferStatus::Done);
    EXPECT_EQ(period, (std::vector<uint8_t>{250, 0}));
    EXPECT_EQ(Out(board, fx2test::kDemoSetPeriod, 0, {0x0A, 0x00}).status, TransferStatus::Done);
    ASSERT_EQ(In(board, fx2test::kDemoGetPeriod, 0, period).status, TransferStatus::Done);
    EXPECT_EQ(period, (std::vector<uint8_t>{10, 0}));
    EXPECT_EQ(Out(board, fx2test::kDemoSetPeriod, 0, {0, 0}).status, TransferStatus::Stalled);
    EXPECT_EQ(Out(board, 0xB3, 0, {}).status, TransferStatus::Stalled);
    // A stall is gone with the next SETUP.
    EXPECT_EQ(In(board, fx2test::kDemoGetPeriod, 0, period).status, TransferStatus::Done);

    // 10 ms per change: PA0 is an output and follows the period.
    EXPECT_EQ(board.Ports().oe[0] & 1, 1);
    const uint8_t first = board.Ports().latch[0] & 1;
    board.Run(10 * kMs + kMs / 2);
    EXPECT_NE(board.Ports().latch[0] & 1, first);
}

TEST_F(Fx2BoardDemo, AnswersALongerBufferWithItsTwoBytes) {
    std::vector<uint8_t> period(64);
    const TransferResult r = In(board, fx2test::kDemoGetPeriod, 0, period);
    EXPECT_EQ(r.status, TransferStatus::Done);
    EXPECT_EQ(r.length, 2u);
    std::vector<uint8_t> tooSmall(1);
    EXPECT_EQ(In(board, fx2test::kDemoGetPeriod, 0, tooSmall).status, TransferStatus::Overflow);
}

TEST_F(Fx2BoardDemo, LoaderStillWorksWhileTheFirmwareRuns) {
    ASSERT_TRUE(Write(board, 0x3000, {0x11, 0x22}));
    EXPECT_EQ(Read(board, 0x3000, 2), (std::vector<uint8_t>{0x11, 0x22}));
    Upload(board, kLoopsForever);
    board.Run(kMs);
    EXPECT_EQ(board.Cpu().Pc(), 0x0000);
    EXPECT_TRUE(board.Usb().Renumerated()) << "the USB engine keeps RENUM over an 8051 reset";
}

TEST_F(Fx2BoardDemo, SaveAndLoadContinueTheSameRun) {
    std::string why;
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(board.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Save(), board.Save());
    board.Run(37 * kMs);
    loaded->Run(37 * kMs);
    EXPECT_EQ(loaded->Save(), board.Save());
    std::vector<uint8_t> period(2);
    EXPECT_EQ(In(*loaded, fx2test::kDemoGetPeriod, 0, period).status, TransferStatus::Done);
}

TEST(Fx2Board, LoadRefusesDamagedStateAndSaysWhy) {
    Fx2Board board;
    Upload(board, fx2test::DemoImage());
    board.Run(5 * kMs);
    const std::string good = board.Save();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        return text.replace(text.find(from), from.size(), to);
    };
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"", "not an FX2 board's state"},
        {replaced("fx2-board 5", "fx2-board 6"), "version 6"},
        {good.substr(0, good.size() / 2), "line"},
        {replaced("reset 0", "reset 2"), "line 4: bad reset state"},
        {replaced("ram ", "ram G"), "line 7: RAM"},
        {replaced("usb-attachments", "usb-attachment"), "attachment"},
        {good.substr(0, good.find("cpu8051")), "processor state"},
        // The processor's lines count on from the board's.
        {replaced("\npc ", "\npc X"),
         "line " +
             std::to_string(std::count(good.begin(), good.begin() + good.find("\npc "), '\n') + 2) +
             ": bad program counter"},
    };
    for (const auto& [text, reason] : damaged) {
        std::string why;
        EXPECT_FALSE(Fx2Board::Load(text, &why)) << reason;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

// What the first state files held (IDs, reset, RAM), in the format of today;
// the first format itself never shipped and is refused.
TEST(Fx2Board, LoadsHeldAndRunningBoardsWithTheirIdsAndRam) {
    std::string why;
    Fx2Board held(fx2::UsbIds{0xABCD, 0x0001});
    ASSERT_TRUE(Write(held, 0xE000, {0x5A}));
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(held.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_TRUE(loaded->CpuInReset());
    EXPECT_EQ(loaded->BareIds(), (fx2::UsbIds{0xABCD, 0x0001}));
    EXPECT_EQ(loaded->Peek(0xE000), 0x5A);

    Fx2Board running;
    Upload(running, kLoopsForever);
    running.Run(kMs);
    loaded = Fx2Board::Load(running.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_FALSE(loaded->CpuInReset());
    EXPECT_EQ(loaded->Cpu().Instructions(), running.Cpu().Instructions()) << "its run is kept";
    EXPECT_EQ(loaded->BareIds(), (fx2::UsbIds{0x04B4, 0x8613}));

    const std::string ram(2 * 0x4000, '0');
    const std::string scratch = "5A" + std::string(2 * 0x200 - 2, '0');
    EXPECT_FALSE(Fx2Board::Load("fx2 ABCD 0001 1 - " + ram + " " + scratch + "\n", &why));
    EXPECT_EQ(why, "not an FX2 board's state");
}

// Debian's fx2lafw images: autovectored USB interrupts and SUDPTR descriptors.
class Fx2BoardFx2lafw : public testing::TestWithParam<std::string> {};

TEST_P(Fx2BoardFx2lafw, RenumeratesAnswersItsVersionAndStallsTheUnknown) {
    const Image image = fx2test::RawImage(GetParam());
    Fx2Board board;
    Upload(board, image);
    board.Run(2000 * kMs);
    ASSERT_TRUE(board.Usb().Attached());
    ASSERT_TRUE(board.Usb().Renumerated());
    const fx2::Enumeration e = fx2::Enumerate(board, 9, kTimeout);
    ASSERT_EQ(e.error, "");
    EXPECT_TRUE(fx2test::ImageHolds(image, e.device));
    EXPECT_EQ(board.Usb().Attachments(), 1u);
    std::vector<uint8_t> version(2);
    const TransferResult r = In(board, fx2test::kFx2lafwVersion, 0, version);
    if (!fx2test::HasFx2lafwVersionRequest(GetParam())) {
        EXPECT_EQ(r.status, TransferStatus::Stalled);
    } else {
        EXPECT_EQ(r.status, TransferStatus::Done);
        EXPECT_EQ(r.length, 2u);
    }
    EXPECT_EQ(In(board, 0xBF, 0, version).status, TransferStatus::Stalled);
}

INSTANTIATE_TEST_SUITE_P(Images, Fx2BoardFx2lafw, testing::ValuesIn(fx2test::Fx2lafwImages()),
                         [](const auto& info) {
                             std::string name = std::filesystem::path(info.param).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fx2BoardFx2lafw);

}  // namespace
