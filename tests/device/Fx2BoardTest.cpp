#include "Fx2Board.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fx2::Fx2Board;
using fx2::UsbIds;

// A device descriptor for 0925:3881, USB 2.0, 64-byte endpoint 0.
const std::vector<uint8_t> kDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x25,
                                          0x09, 0x81, 0x38, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

bool Write(Fx2Board& board, uint16_t address, std::vector<uint8_t> bytes) {
    return board.VendorWrite(fx2::REQ_RAM, address, 0, bytes);
}

std::vector<uint8_t> Read(Fx2Board& board, uint16_t address, size_t count) {
    std::vector<uint8_t> bytes(count, 0xEE);
    size_t received = 0;
    EXPECT_TRUE(board.VendorRead(fx2::REQ_RAM, address, 0, bytes, &received));
    EXPECT_EQ(received, count);
    return bytes;
}

bool Release(Fx2Board& board) {
    return Write(board, fx2::REG_CPUCS, {0x00});
}

TEST(Fx2Board, ComesUpBareWithClearedRamInReset) {
    Fx2Board board;
    EXPECT_EQ(board.Ids(), (UsbIds{0x04B4, 0x8613}));
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_EQ(Read(board, 0x0000, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Read(board, fx2::REG_CPUCS, 1), (std::vector<uint8_t>{fx2::CPUCS_8051RES}));
    EXPECT_FALSE(board.TakeRenumeration());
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

TEST(Fx2Board, StallsEveryOtherRequest) {
    Fx2Board board;
    const std::vector<uint8_t> data{1};
    EXPECT_FALSE(board.VendorWrite(0xA1, 0x0000, 0, data));
    std::vector<uint8_t> buffer(4);
    size_t received = 99;
    EXPECT_FALSE(board.VendorRead(0x40, 0x0000, 0, buffer, &received));
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(board.Peek(0x0000), 0);
}

struct RenumerationCase {
    const char* name;
    uint16_t descriptorAt;
    std::vector<uint8_t> descriptor;
    UsbIds expected;
};

void PrintTo(const RenumerationCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2BoardRenumeration : public testing::TestWithParam<RenumerationCase> {};

TEST_P(Fx2BoardRenumeration, ReleasingResetComesBackWithTheLoadedIds) {
    const RenumerationCase& c = GetParam();
    Fx2Board board(UsbIds{0x1111, 0x2222});
    ASSERT_TRUE(Write(board, c.descriptorAt, c.descriptor));
    EXPECT_FALSE(board.TakeRenumeration());
    ASSERT_TRUE(Release(board));
    EXPECT_FALSE(board.CpuInReset());
    EXPECT_EQ(Read(board, fx2::REG_CPUCS, 1), (std::vector<uint8_t>{0}));
    EXPECT_EQ(board.TakeRenumeration(), c.expected);
    EXPECT_EQ(board.Ids(), c.expected);
    EXPECT_FALSE(board.TakeRenumeration());
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, Fx2BoardRenumeration,
    testing::Values(
        RenumerationCase{"InMainRam", 0x0123, kDescriptor, {0x0925, 0x3881}},
        RenumerationCase{"InScratchRam", 0xE100, kDescriptor, {0x0925, 0x3881}},
        RenumerationCase{"NoneKeepsOldIds", 0x0000, {0x02, 0x00, 0x06}, {0x1111, 0x2222}},
        RenumerationCase{
            "BadPacketSizeIgnored", 0x0040, WithByte(kDescriptor, 7, 0x41), {0x1111, 0x2222}},
        RenumerationCase{
            "BadUsbVersionIgnored", 0x0040, WithByte(kDescriptor, 3, 0x07), {0x1111, 0x2222}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Board, OnlyTheStepOutOfResetRenumerates) {
    Fx2Board board;
    ASSERT_TRUE(Write(board, 0x0200, kDescriptor));
    ASSERT_TRUE(Release(board));
    ASSERT_TRUE(board.TakeRenumeration());
    ASSERT_TRUE(Release(board));
    EXPECT_FALSE(board.TakeRenumeration()) << "writing 0 to a running CPU is no release";
    ASSERT_TRUE(Write(board, fx2::REG_CPUCS, {fx2::CPUCS_8051RES}));
    EXPECT_TRUE(board.CpuInReset());
    ASSERT_TRUE(Release(board));
    EXPECT_EQ(board.TakeRenumeration(), (UsbIds{0x0925, 0x3881}));
}

TEST(Fx2Board, SaveAndLoadKeepTheWholeState) {
    Fx2Board board(UsbIds{0xABCD, 0x0001});
    ASSERT_TRUE(Write(board, 0x3FE0, kDescriptor));
    ASSERT_TRUE(Write(board, 0xE1FE, {0x5A, 0xA5}));
    ASSERT_TRUE(Release(board));

    std::optional<Fx2Board> loaded = Fx2Board::Load(board.Save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Save(), board.Save());
    EXPECT_FALSE(loaded->CpuInReset());
    EXPECT_EQ(loaded->Peek(0xE1FF), 0xA5);
    EXPECT_EQ(loaded->Peek(0x3FE0), 0x12);
    EXPECT_EQ(loaded->TakeRenumeration(), (UsbIds{0x0925, 0x3881}));
}

TEST(Fx2Board, LoadRejectsDamagedState) {
    const std::string good = Fx2Board().Save();
    const std::string ramHex = good.substr(good.find(" - ") + 3);
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"other magic", "fx3" + good.substr(3)},
        {"vendor too wide", "fx2 104B4 8613 1 - " + ramHex},
        {"reset not a flag", "fx2 04B4 8613 2 - " + ramHex},
        {"bad pending ids", "fx2 04B4 8613 1 ZZ 1234 " + ramHex},
        {"short RAM", good.substr(0, good.size() - 10)},
        {"bad RAM digit", "fx2 04B4 8613 1 - G" + ramHex.substr(1)},
    };
    for (const auto& [name, text] : damaged) {
        EXPECT_FALSE(Fx2Board::Load(text)) << name;
    }
    EXPECT_TRUE(Fx2Board::Load(good));
}

}  // namespace
