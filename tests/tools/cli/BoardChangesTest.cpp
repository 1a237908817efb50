#include "BoardChanges.h"

#include <gtest/gtest.h>

#include <kelvor.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using quorvel::BoardIdentity;
using quorvel::BoardSnapshot;

const BoardIdentity kBare{0x04B4, 0x8613, "1-1", ""};
const BoardIdentity kBareAtTwo{0x04B4, 0x8613, "1-2", ""};
const BoardIdentity kDemo{0x0925, 0x3881, "1-1", ""};

constexpr uint32_t kBoth = KELVOR_CHANGE_ARRIVAL | KELVOR_CHANGE_REMOVAL;

struct LooksRow {
    const char* name;
    BoardSnapshot before, after;
    uint32_t feed;
    std::vector<uint32_t> removals, arrivals, unseen;
};

void PrintTo(const LooksRow& row, std::ostream* os) {
    *os << row.name;
}

class CompareLooksTest : public testing::TestWithParam<LooksRow> {};

TEST_P(CompareLooksTest, SaysWhatHappened) {
    const LooksRow& row = GetParam();
    const quorvel::BoardChanges changes = quorvel::CompareLooks(row.before, row.after, row.feed);
    EXPECT_EQ(changes.removals, row.removals);
    EXPECT_EQ(changes.arrivals, row.arrivals);
    EXPECT_EQ(changes.unseen, row.unseen);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompareLooksTest,
    testing::Values(
        LooksRow{"NothingHappened", {{0, kBare}}, {{0, kBare}}, 0, {}, {}, {}},
        LooksRow{"Arrival", {{0, kBare}}, {{0, kBare}, {1, kBareAtTwo}}, 0, {}, {1}, {}},
        LooksRow{"Removal", {{0, kBare}, {1, kBareAtTwo}}, {{1, kBareAtTwo}}, 0, {0}, {}, {}},
        LooksRow{
            "NewIdsInPlaceAreALeaveAndAReturn", {{0, kBare}}, {{0, kDemo}}, kBoth, {0}, {0}, {}},
        LooksRow{"PowerCycleOfTheOnlyBoard", {{0, kBare}}, {{0, kBare}}, kBoth, {0}, {0}, {}},
        LooksRow{"PowerCycleAmongAlikeBoards",
                 {{0, kBare}, {1, kBareAtTwo}},
                 {{0, kBare}, {1, kBareAtTwo}},
                 kBoth,
                 {},
                 {},
                 {0, 1}},
        // The arrival explains its bit; the removal's bit is a board that came back.
        LooksRow{"PowerCycleBesideAnArrival",
                 {{1, kBareAtTwo}},
                 {{0, kDemo}, {1, kBareAtTwo}},
                 kBoth,
                 {1},
                 {0, 1},
                 {}},
        LooksRow{"SeenChangesExplainTheFeed", {{0, kBare}}, {{1, kBareAtTwo}}, kBoth, {0}, {1}, {}},
        LooksRow{"FeedWithNoBoardLeft", {}, {}, kBoth, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
