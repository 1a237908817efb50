#include "DeviceIdList.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<DeviceId> expected;
};

class ParseDeviceIdTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDeviceIdTest, Parses) {
    EXPECT_EQ(ParseDeviceId(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseDeviceIdTest,
    testing::Values(ParseCase{"VendorAndProduct", "0925:3881", DeviceId{0x0925, 0x3881}},
                    ParseCase{"LowercaseDigits", "04b4:8613", DeviceId{0x04B4, 0x8613}},
                    ParseCase{"ShortFields", "925:1", DeviceId{0x0925, 0x0001}},
                    ParseCase{"AnyProduct", "0925:*", DeviceId{0x0925, std::nullopt}},
                    ParseCase{"BlanksAround", "  0925 : 3881 \t", DeviceId{0x0925, 0x3881}},
                    ParseCase{"NoColon", "09253881", std::nullopt},
                    ParseCase{"FiveDigits", "10925:3881", std::nullopt},
                    ParseCase{"EmptyVendor", ":3881", std::nullopt},
                    ParseCase{"EmptyProduct", "0925:", std::nullopt},
                    ParseCase{"WildVendor", "*:3881", std::nullopt},
                    ParseCase{"NotHex", "09G5:3881", std::nullopt},
                    ParseCase{"HexPrefix", "0x925:3881", std::nullopt},
                    ParseCase{"TwoColons", "0925:3881:1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceIdListTest, BareFx2IsAlwaysABoard) {
    const DeviceIdList ids;
    EXPECT_TRUE(ids.Matches(0x04B4, 0x8613));
    EXPECT_FALSE(ids.Matches(0x04B4, 0x1004));
    EXPECT_FALSE(ids.Matches(0x0925, 0x3881));
}

TEST(DeviceIdListTest, FileLinesWithCommentsAndProblems) {
    DeviceIdList ids;
    std::vector<IdListProblem> problems;
    ids.AddLines(
        "# boards on the bench\n"
        "0925:3881  # demo firmware\n"
        "\n"
        "   \r\n"
        "1234:*\r\n"
        "oops\n"
        "abcd:12345",
        &problems);
    EXPECT_TRUE(ids.Matches(0x0925, 0x3881));
    EXPECT_TRUE(ids.Matches(0x1234, 0x0000));
    EXPECT_TRUE(ids.Matches(0x1234, 0xFFFF));
    EXPECT_FALSE(ids.Matches(0x0925, 0x3882));
    EXPECT_FALSE(ids.Matches(0xABCD, 0x1234));
    EXPECT_TRUE(ids.Matches(0x04B4, 0x8613));
    EXPECT_EQ(problems, (std::vector<IdListProblem>{{6, "oops"}, {7, "abcd:12345"}}));
}

TEST(DeviceIdListTest, CommaSeparatedList) {
    DeviceIdList ids;
    std::vector<IdListProblem> problems;
    ids.AddList(" 0925:3881,,1234:* , bad ,", &problems);
    EXPECT_TRUE(ids.Matches(0x0925, 0x3881));
    EXPECT_TRUE(ids.Matches(0x1234, 0x5678));
    EXPECT_EQ(problems, (std::vector<IdListProblem>{{4, "bad"}}));
}

}  // namespace
}  // namespace kelvor
