#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexWriter.h"
#include "WrittenImage.h"

namespace quorvel::test {
namespace {

using namespace std::string_literals;
using Records = std::vector<FirmwareRecord>;

struct RangesCase {
    std::string name;
    Records requests;
    size_t maxBytes;
    Records ranges;
};

void PrintTo(const RangesCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<RangesCase> RangesCases() {
    const ByteString ram = CountingBytes(0x4000, 7);
    return {
        {"Nothing", {}, 4096, {}},
        {"LaterRequestWinsWhereTheyOverlap",
         {{0x0000, "\x01\x02\x03\x04"}, {0x0002, "\xAA\xBB\xCC"}},
         4096,
         {{0x0000, "\x01\x02\xAA\xBB\xCC"}}},
        {"AscendingWhateverTheOrder",
         {{0x0010, "\x10\x11"}, {0x0000, "\x00\x01"s}},
         4096,
         {{0x0000, "\x00\x01"s}, {0x0010, "\x10\x11"}}},
        {"OutOfOrderNeighboursReadAsOne",
         {{0x0002, "\x03\x04"}, {0x0000, "\x01\x02"}},
         4096,
         {{0x0000, "\x01\x02\x03\x04"}}},
        {"SplitAtTheLimit",
         {{0x0000, ram}},
         4096,
         {{0x0000, ram.substr(0, 4096)},
          {0x1000, ram.substr(4096, 4096)},
          {0x2000, ram.substr(8192, 4096)},
          {0x3000, ram.substr(12288)}}},
        {"SmallLimit",
         {{0x0100, "abcdefgh"}},
         3,
         {{0x0100, "abc"}, {0x0103, "def"}, {0x0106, "gh"}}},
        {"NotAcrossTheEndOfMainRam",
         {{0x3FFE, "\x01\x02\x03\x04"}},
         4096,
         {{0x3FFE, "\x01\x02"}, {0x4000, "\x03\x04"}}},
        {"MainAndScratchApart",
         {{0xE000, "\xE0"s}, {0x3FFF, "\x3F"s}},
         4096,
         {{0x3FFF, "\x3F"s}, {0xE000, "\xE0"s}}},
        {"EmptyRequestsWriteNothing", {{0x0100, ""}, {0x0200, ""}}, 4096, {}},
        {"ZeroBytesWritten", {{0x0000, "\0\0"s}}, 4096, {{0x0000, "\0\0"s}}},
    };
}

class WrittenRangesTest : public testing::TestWithParam<RangesCase> {};

TEST_P(WrittenRangesTest, GivesWhatMemoryHoldsInReadableRuns) {
    const RangesCase& c = GetParam();
    EXPECT_EQ(WrittenRanges(c.requests, c.maxBytes), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenRangesTest, testing::ValuesIn(RangesCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::test
