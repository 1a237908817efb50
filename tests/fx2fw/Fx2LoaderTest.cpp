#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EepromLoader.h"
#include "Fx2Board.h"
#include "Fx2Enumeration.h"

// The loader firmware on the board model, through its vendor requests.
namespace {

using fx2::Eeprom24;
using fx2::Fx2Board;
using fx2::TransferResult;
using fx2::TransferStatus;

constexpr uint64_t kMs = fx2::kTicksPerMs;
constexpr uint64_t kTimeout = 1000 * kMs;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

TransferResult Out(Fx2Board& board, uint32_t request, uint16_t value, std::vector<uint8_t> data) {
    return board.Control(
        {0x40, static_cast<uint8_t>(request), value, 0, static_cast<uint16_t>(data.size())}, data,
        kTimeout);
}

TransferResult In(Fx2Board& board, uint32_t request, uint16_t value, std::vector<uint8_t>& data) {
    return board.Control(
        {0xC0, static_cast<uint8_t>(request), value, 0, static_cast<uint16_t>(data.size())}, data,
        kTimeout);
}

// The host's part: hold the 8051, load the loader, let it go, and enumerate
// the board once the loader has brought it back.
void StartLoader(Fx2Board& board) {
    std::vector<uint8_t> hold{fx2::CPUCS_8051RES};
    ASSERT_EQ(Out(board, fx2::REQ_RAM, fx2::REG_CPUCS, hold).status, TransferStatus::Done);
    for (const quorvel::FirmwareRecord& r : quorvel::LoaderRecords()) {
        ASSERT_EQ(Out(board, fx2::REQ_RAM, r.address, {r.data.begin(), r.data.end()}).status,
                  TransferStatus::Done);
    }
    ASSERT_EQ(Out(board, fx2::REQ_RAM, fx2::REG_CPUCS, {0}).status, TransferStatus::Done);
    board.Run(300 * kMs);
    ASSERT_TRUE(board.Usb().Attached());
    ASSERT_TRUE(board.Usb().Renumerated());
    const fx2::Enumeration e = fx2::Enumerate(board, 3, kTimeout);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.ids, (fx2::UsbIds{0x04B4, 0x8613}));
}

std::optional<quorvel::LoaderInfo> Identify(Fx2Board& board) {
    std::vector<uint8_t> answer(quorvel::kLoaderIdentifyBytes);
    const TransferResult r = In(board, quorvel::kLoaderIdentifyRequest, 0, answer);
    EXPECT_EQ(r.status, TransferStatus::Done);
    answer.resize(r.length);
    return quorvel::ReadLoaderInfo(answer);
}

const std::vector<uint8_t>& EepromOf(const Fx2Board& board) {
    return board.I2c().Targets().front().Contents();
}

struct IdentifyCase {
    const char* name;
    std::vector<Eeprom24::Kind> eeproms;
    unsigned addressBytes;
    uint8_t i2cAddress;
    size_t pageBytes;
};

class Fx2LoaderIdentify : public testing::TestWithParam<IdentifyCase> {};

TEST_P(Fx2LoaderIdentify, FindsTheEepromAsTheBootRomDoes) {
    const IdentifyCase& c = GetParam();
    std::vector<Eeprom24> eeproms;
    for (const Eeprom24::Kind& kind : c.eeproms) {
        eeproms.emplace_back(kind, std::vector<uint8_t>{});
    }
    Fx2Board board({}, std::move(eeproms));
    StartLoader(board);
    const std::optional<quorvel::LoaderInfo> info = Identify(board);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 1);
    EXPECT_EQ(info->addressBytes, c.addressBytes);
    EXPECT_EQ(info->i2cAddress, c.i2cAddress);
    EXPECT_EQ(info->pageBytes, c.pageBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Fx2LoaderIdentify,
    testing::Values(IdentifyCase{"none", {}, 0, 0, 0},
                    IdentifyCase{"small", {Eeprom24::k24C02}, 1, 0x50, 8},
                    IdentifyCase{"large", {Eeprom24::k24LC128}, 2, 0x51, 32},
                    IdentifyCase{"both", {Eeprom24::k24LC128, Eeprom24::k24C02}, 1, 0x50, 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoundTripCase {
    const char* name;
    Eeprom24::Kind kind;
    uint16_t address;
    size_t length;
};

class Fx2LoaderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Unaligned starts and lengths over several packets and pages.
TEST_P(Fx2LoaderRoundTrip, WritesPagesThroughTheWriteCycleAndReadsThemBack) {
    const RoundTripCase& c = GetParam();
    Fx2Board board({}, {Eeprom24(c.kind, {})});
    StartLoader(board);
    const std::vector<uint8_t> bytes = Pattern(c.length, 0x31);
    const uint64_t before = board.Ticks();
    ASSERT_EQ(Out(board, quorvel::kLoaderEepromRequest, c.address, bytes).status,
              TransferStatus::Done);
    const size_t page = c.kind.addressBytes == 1 ? 8 : 32;
    const size_t pages = (c.address % page + c.length + page - 1) / page;
    EXPECT_GE(board.Ticks() - before, pages * Eeprom24::kWriteCycleTicks)
        << "each page waits out its write cycle";
    const std::vector<uint8_t>& eeprom = EepromOf(board);
    EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + c.address,
                                   eeprom.begin() + c.address + static_cast<long>(c.length)),
              bytes);
    EXPECT_EQ(eeprom[c.address - 1], 0xFF) << "nothing before the range";
    EXPECT_EQ(eeprom[c.address + c.length], 0xFF) << "nothing after it";

    std::vector<uint8_t> back(c.length);
    const TransferResult r = In(board, quorvel::kLoaderEepromRequest, c.address, back);
    ASSERT_EQ(r.status, TransferStatus::Done);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(back, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Fx2LoaderRoundTrip,
    testing::Values(RoundTripCase{"large_unaligned", Eeprom24::k24LC128, 0x013E, 300},
                    RoundTripCase{"large_one_byte", Eeprom24::k24LC128, 0x3FFE, 1},
                    RoundTripCase{"large_two_packets", Eeprom24::k24LC128, 0x0040, 128},
                    RoundTripCase{"small_unaligned", Eeprom24::k24C02, 0x13, 100},
                    RoundTripCase{"small_to_the_end", Eeprom24::k24C02, 0xC1, 62}),
    [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
    const char* name;
    std::vector<Eeprom24::Kind> eeproms;
    uint16_t address;
    size_t length;
};

class Fx2LoaderStall : public testing::TestWithParam<StallCase> {};

TEST_P(Fx2LoaderStall, StallsWhatItCannotDoAndWritesNothing) {
    const StallCase& c = GetParam();
    std::vector<Eeprom24> eeproms;
    for (const Eeprom24::Kind& kind : c.eeproms) {
        eeproms.emplace_back(kind, std::vector<uint8_t>{});
    }
    Fx2Board board({}, std::move(eeproms));
    StartLoader(board);
    EXPECT_EQ(Out(board, quorvel::kLoaderEepromRequest, c.address, Pattern(c.length, 1)).status,
              TransferStatus::Stalled);
    std::vector<uint8_t> back(c.length);
    EXPECT_EQ(In(board, quorvel::kLoaderEepromRequest, c.address, back).status,
              TransferStatus::Stalled);
    for (const fx2::Eeprom24& chip : board.I2c().Targets()) {
        EXPECT_EQ(chip.Contents(), std::vector<uint8_t>(chip.Type().size, 0xFF));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Fx2LoaderStall,
    testing::Values(StallCase{"no_eeprom", {}, 0, 16},
                    StallCase{"past_the_small_eeprom", {Eeprom24::k24C02}, 0xF8, 9},
                    StallCase{"past_address_ffff", {Eeprom24::k24LC128}, 0xFFF0, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// A board whose EEPROM stops answering after the loader found it: its write
// cycle never ends (set through the board's saved state).
std::unique_ptr<Fx2Board> WithStuckEeprom(const Fx2Board& board) {
    std::string saved = board.Save();
    const size_t line = saved.find("\neeprom ");
    EXPECT_NE(line, std::string::npos);
    // eeprom ADDRESS BYTES SIZE PAGE PHASE COUNTER BUSY-UNTIL ...
    size_t field = line + 1;
    for (int i = 0; i < 7; ++i) {
        field = saved.find(' ', field) + 1;
    }
    const size_t end = saved.find(' ', field);
    saved.replace(field, end - field, std::to_string(UINT64_MAX / 2));
    std::string why;
    std::unique_ptr<Fx2Board> stuck = Fx2Board::Load(saved, &why);
    EXPECT_TRUE(stuck) << why;
    return stuck;
}

TEST(Fx2Loader, ANakIsAStallNeverASuccess) {
    Fx2Board board({}, {Eeprom24(Eeprom24::k24LC128, {})});
    StartLoader(board);
    std::unique_ptr<Fx2Board> stuck = WithStuckEeprom(board);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(Out(*stuck, quorvel::kLoaderEepromRequest, 0, Pattern(70, 9)).status,
              TransferStatus::Stalled);
    std::vector<uint8_t> back(4);
    EXPECT_EQ(In(*stuck, quorvel::kLoaderEepromRequest, 0, back).status, TransferStatus::Stalled);
    // The loader itself still answers.
    EXPECT_TRUE(Identify(*stuck));
}

TEST(Fx2Loader, ReadsAndWritesTheDataSpace) {
    Fx2Board board;
    StartLoader(board);
    const std::vector<uint8_t> bytes = Pattern(200, 0x40);
    ASSERT_EQ(Out(board, quorvel::kLoaderMemoryRequest, 0x2000, bytes).status,
              TransferStatus::Done);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(board.Peek(static_cast<uint16_t>(0x2000 + i)), bytes[i]) << i;
    }
    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(In(board, quorvel::kLoaderMemoryRequest, 0x2000, back).status, TransferStatus::Done);
    EXPECT_EQ(back, bytes);
    // The scratch RAM and a register, beyond the 16 KB.
    ASSERT_EQ(Out(board, quorvel::kLoaderMemoryRequest, 0xE000, {0x5A, 0xA5}).status,
              TransferStatus::Done);
    std::vector<uint8_t> scratch(2);
    ASSERT_EQ(In(board, quorvel::kLoaderMemoryRequest, 0xE000, scratch).status,
              TransferStatus::Done);
    EXPECT_EQ(scratch, (std::vector<uint8_t>{0x5A, 0xA5}));
    std::vector<uint8_t> revid(1);
    ASSERT_EQ(In(board, quorvel::kLoaderMemoryRequest, fx2::reg::REVID, revid).status,
              TransferStatus::Done);
    EXPECT_EQ(revid[0], 0x01) << "an FX2LP's REVID";
    std::vector<uint8_t> wraps(2);
    EXPECT_EQ(In(board, quorvel::kLoaderMemoryRequest, 0xFFFF, wraps).status,
              TransferStatus::Stalled);
}

TEST(Fx2Loader, StallsRequestsItDoesNotKnow) {
    Fx2Board board;
    StartLoader(board);
    std::vector<uint8_t> answer(2);
    EXPECT_EQ(In(board, 0xB2, 0, answer).status, TransferStatus::Stalled);
    EXPECT_EQ(Out(board, quorvel::kLoaderIdentifyRequest, 0, {1}).status, TransferStatus::Stalled);
    EXPECT_TRUE(Identify(board)) << "and goes on answering";
}

}  // namespace
