#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexWriter.h"
#include "RecordMerge.h"
#include "WrittenImage.h"

namespace quorvel::test {
namespace {

using Records = std::vector<FirmwareRecord>;

// n counting bytes at an address; the first byte tells records apart.
FirmwareRecord R(uint16_t address, size_t n, uint8_t first = 0) {
    return {address, CountingBytes(n, first)};
}

// Records of `size` bytes back to back from `address`.
Records Run(uint16_t address, size_t count, size_t size) {
    Records records;
    for (size_t i = 0; i < count; ++i) {
        records.push_back(R(static_cast<uint16_t>(address + i * size), size,
                            static_cast<uint8_t>(address + i * size)));
    }
    return records;
}

// One request holding the records' bytes one after the other.
FirmwareRecord Joined(const Records& records) {
    FirmwareRecord joined{records.front().address, ""};
    for (const FirmwareRecord& r : records) {
        joined.data += r.data;
    }
    return joined;
}

struct MergeCase {
    std::string name;
    Records records;
    size_t maxBytes;
    Records requests;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<MergeCase> MergeCases() {
    const Records full = Run(0x0000, 1024, 16);
    const Records records255 = Run(0x0000, 17, 255);
    return {
        {"NothingToMerge", {}, 4096, {}},
        {"AdjacentRecordsJoin",
         {R(0x0000, 16, 0x10), R(0x0010, 16, 0x20)},
         4096,
         {Joined({R(0x0000, 16, 0x10), R(0x0010, 16, 0x20)})}},
        {"GapKeepsRecordsApart",
         {R(0x0000, 16), R(0x0011, 16)},
         4096,
         {R(0x0000, 16), R(0x0011, 16)}},
        {"OverlapIsNotMerged",
         {R(0x0000, 16, 0x10), R(0x0008, 16, 0x20)},
         4096,
         {R(0x0000, 16, 0x10), R(0x0008, 16, 0x20)}},
        {"OutOfOrderRecordsKeepTheirOrder",
         {R(0x0010, 16, 0x20), R(0x0000, 16, 0x10)},
         4096,
         {R(0x0010, 16, 0x20), R(0x0000, 16, 0x10)}},
        {"EachInOrderRunJoinsOnItsOwn",
         {R(0x0100, 16, 1), R(0x0110, 16, 2), R(0x0000, 16, 3), R(0x0010, 16, 4)},
         4096,
         {Joined({R(0x0100, 16, 1), R(0x0110, 16, 2)}),
          Joined({R(0x0000, 16, 3), R(0x0010, 16, 4)})}},
        {"ExactlyTheLimit", Run(0x0000, 256, 16), 4096, {Joined(Run(0x0000, 256, 16))}},
        {"OneRecordPastTheLimitStartsANewRequest",
         Run(0x0000, 257, 16),
         4096,
         {Joined(Run(0x0000, 256, 16)), R(0x1000, 16, 0x00)}},
        {"RecordThatWouldCrossTheLimitStartsANewRequest",
         records255,
         4096,
         {Joined(Records(records255.begin(), records255.begin() + 16)), records255.back()}},
        {"WholeMainRamInFourRequests",
         full,
         4096,
         {Joined(Records(full.begin(), full.begin() + 256)),
          Joined(Records(full.begin() + 256, full.begin() + 512)),
          Joined(Records(full.begin() + 512, full.begin() + 768)),
          Joined(Records(full.begin() + 768, full.end()))}},
        {"SmallerLimit", Run(0x0000, 3, 16), 32, {Joined(Run(0x0000, 2, 16)), R(0x0020, 16, 0x20)}},
        {"RecordLongerThanTheLimitStaysWhole",
         {R(0x0000, 16), R(0x0010, 16, 0x10)},
         8,
         {R(0x0000, 16), R(0x0010, 16, 0x10)}},
        {"ScratchRamJoins",
         {R(0xE000, 16), R(0xE010, 16, 0x10)},
         4096,
         {Joined({R(0xE000, 16), R(0xE010, 16, 0x10)})}},
        {"NeverPastTheEndOfMainRam",
         {R(0x3FF0, 16), R(0x4000, 16, 0x10)},
         4096,
         {R(0x3FF0, 16), R(0x4000, 16, 0x10)}},
        {"NeverPastTheEndOfScratchRam",
         {R(0xE1F0, 16), R(0xE200, 16, 0x10)},
         4096,
         {R(0xE1F0, 16), R(0xE200, 16, 0x10)}},
        {"EmptyRecordsAreLeftOut",
         {R(0x0000, 16), R(0x0010, 0), R(0x0500, 0), R(0x0010, 16, 0x10), R(0x0800, 0)},
         4096,
         {Joined({R(0x0000, 16), R(0x0010, 16, 0x10)})}},
        {"OnlyEmptyRecords", {R(0x0000, 0), R(0x0100, 0)}, 4096, {}},
    };
}

class MergeAdjacentRecordsTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeAdjacentRecordsTest, JoinsOnlyWhatFollowsOnWithinTheLimit) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(MergeAdjacentRecords(c.records, c.maxBytes), c.requests);
}

TEST_P(MergeAdjacentRecordsTest, LeavesTheSameMemoryAsTheRecords) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(WrittenRanges(MergeAdjacentRecords(c.records, c.maxBytes), 0x10000),
              WrittenRanges(c.records, 0x10000));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeAdjacentRecordsTest, testing::ValuesIn(MergeCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::test
