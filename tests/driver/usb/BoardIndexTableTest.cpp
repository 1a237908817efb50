#include "BoardIndexTable.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

PortPath Port(uint8_t bus, std::vector<uint8_t> ports) {
    return PortPath{bus, std::move(ports)};
}

const PortPath kA = Port(1, {1});
const PortPath kB = Port(1, {2});
const PortPath kC = Port(1, {2, 3});
const PortPath kD = Port(2, {1});

TEST(PortPathTest, TextAsSysfsNamesIt) {
    EXPECT_EQ(Port(3, {}).Text(), "3");
    EXPECT_EQ(Port(1, {4}).Text(), "1-4");
    EXPECT_EQ(Port(1, {2, 3, 10}).Text(), "1-2.3.10");
}

TEST(BoardIndexTableTest, NewBoardsInPortOrder) {
    BoardIndexTable table;
    table.Update({kD, kB, kA});
    EXPECT_EQ(table.Mask(), 0b111u);
    EXPECT_EQ(table.IndexOf(kA), 0u);
    EXPECT_EQ(table.IndexOf(kB), 1u);
    EXPECT_EQ(table.IndexOf(kD), 2u);
    ASSERT_NE(table.At(1), nullptr);
    EXPECT_EQ(*table.At(1), kB);
    EXPECT_EQ(table.At(3), nullptr);
    EXPECT_EQ(table.At(32), nullptr);
}

TEST(BoardIndexTableTest, BoardsKeepTheirIndexAndNewOnesTakeTheLowestFree) {
    BoardIndexTable table;
    table.Update({kA, kB, kD});
    table.Update({kA, kD});  // kB leaves
    EXPECT_EQ(table.Mask(), 0b101u);
    EXPECT_EQ(table.IndexOf(kD), 2u);
    EXPECT_EQ(table.IndexOf(kB), std::nullopt);
    table.Update({kA, kD, kC});
    EXPECT_EQ(table.IndexOf(kC), 1u);
    EXPECT_EQ(table.IndexOf(kD), 2u);
}

TEST(BoardIndexTableTest, ClearForgetsButOffersOldIndicesAgain) {
    BoardIndexTable table;
    table.Update({kA, kB});
    table.Clear();
    EXPECT_EQ(table.Mask(), 0u);
    EXPECT_EQ(table.At(0), nullptr);
    // kA is away (re-enumerating) when the list is rebuilt: kB keeps index 1.
    table.Update({kB});
    EXPECT_EQ(table.IndexOf(kB), 1u);
    table.Update({kA, kB});
    EXPECT_EQ(table.IndexOf(kA), 0u);
}

TEST(BoardIndexTableTest, OldIndexTakenMeansLowestFree) {
    BoardIndexTable table;
    table.Update({kA});
    table.Update({});
    table.Update({kB});  // takes 0 while kA is away
    table.Update({kA, kB});
    EXPECT_EQ(table.IndexOf(kB), 0u);
    EXPECT_EQ(table.IndexOf(kA), 1u);
}

TEST(BoardIndexTableTest, AtMostThirtyTwoBoards) {
    std::vector<PortPath> ports;
    for (uint8_t i = 0; i < 40; ++i) {
        ports.push_back(Port(1, {1, i}));
    }
    BoardIndexTable table;
    table.Update(ports);
    EXPECT_EQ(table.Mask(), 0xFFFFFFFFu);
    EXPECT_EQ(table.IndexOf(ports[31]), 31u);
    EXPECT_EQ(table.IndexOf(ports[32]), std::nullopt);
    // A free index goes to a waiting board.
    ports.erase(ports.begin() + 5);
    table.Update(ports);
    EXPECT_EQ(table.Mask(), 0xFFFFFFFFu);
    EXPECT_EQ(table.IndexOf(ports[31]), 5u);
}

TEST(BoardIndexTableTest, DuplicatePortCountsOnce) {
    BoardIndexTable table;
    table.Update({kA, kA});
    EXPECT_EQ(table.Mask(), 0b1u);
}

}  // namespace
}  // namespace kelvor
