#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FirmwareDownload.h"
#include "HexImageRows.h"

namespace quorvel::test {
namespace {

class AcceptedImageTest : public testing::TestWithParam<AcceptedImage> {};

TEST_P(AcceptedImageTest, YieldsItsDataRecordsInFileOrder) {
    std::vector<FirmwareRecord> records;
    HexProblem problem;
    ASSERT_TRUE(ConvertHexImage(GetParam().text, records, &problem)) << HexProblemText(problem);
    EXPECT_EQ(records, GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(Images, AcceptedImageTest, testing::ValuesIn(AcceptedImages()),
                         [](const auto& info) { return info.param.name; });

class RejectedImageTest : public testing::TestWithParam<RejectedImage> {};

TEST_P(RejectedImageTest, NamesTheFirstBadLineAndWhy) {
    std::vector<FirmwareRecord> records = {{0x0100, "left over"}};
    HexProblem problem;
    EXPECT_FALSE(ConvertHexImage(GetParam().text, records, &problem));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(problem.line, GetParam().line);
    EXPECT_THAT(problem.reason, testing::HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Images, RejectedImageTest, testing::ValuesIn(RejectedImages()),
                         [](const auto& info) { return info.param.name; });

TEST(HexProblemText, PrefixesTheLine) {
    EXPECT_EQ(HexProblemText({3, "checksum 00 should be 12"}), "line 3: checksum 00 should be 12");
    EXPECT_EQ(HexProblemText({0, "no end of file record"}), "no end of file record");
}

}  // namespace
}  // namespace quorvel::test
