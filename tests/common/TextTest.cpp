#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Utils.h"

namespace quorvel {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

struct SplitRow {
    const char* name;
    std::string text;
    Lines lines;
};

void PrintTo(const SplitRow& row, std::ostream* os) {
    *os << row.name;
}

class SplitLinesTest : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitLinesTest, Splits) {
    EXPECT_EQ(SplitLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitLinesTest,
                         testing::Values(SplitRow{"Empty", "", {}}, SplitRow{"OneLine", "a", {"a"}},
                                         SplitRow{"CrLfIsOneBreak", "a\r\nb", {"a", "b"}},
                                         SplitRow{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                                         SplitRow{"CrCr", "a\r\rb", {"a", "", "b"}},
                                         SplitRow{"LfOnly", "a\nb", {"a", "b"}},
                                         SplitRow{"FinalBreakAddsNoLine", "a\r\n", {"a"}},
                                         SplitRow{"FinalDoubleBreak", "a\n\n", {"a", ""}},
                                         SplitRow{"OnlyBreak", "\n", {""}},
                                         SplitRow{"ZeroByteIsText", "a\0b"s, {"a\0b"s}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrimBlanks, RemovesBlanksAndControlCharactersAtBothEnds) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"   ", ""},
        {" \t\x01 abc \r\n", "abc"},
        {"a b", "a b"},
        {"\0x\0"s, "x"},
        // Bytes above 0x7F are text, not blanks.
        {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(TrimBlanks(text), expected) << testing::PrintToString(text);
    }
}

TEST(ReplaceChar, ReplacesEveryOccurrence) {
    EXPECT_EQ(ReplaceChar("a,b,,c", ',', '\r'), "a\rb\r\rc");
    EXPECT_EQ(ReplaceChar("abc", ',', '\r'), "abc");
    EXPECT_EQ(ReplaceChar("", ',', '\r'), "");
    EXPECT_EQ(ReplaceChar("a\0b"s, '\0', ' '), "a b");
}

TEST(SystemErrorText, KnownCodesHaveTheirOwnTextEndingWithALineBreak) {
    const uint32_t codes[] = {0, 2, 5, 13, 31, 87, 121, 126, 127, 170, 1167, 1359};
    std::set<std::string> texts;
    for (uint32_t code : codes) {
        const std::string text = SystemErrorText(code);
        EXPECT_THAT(text, testing::EndsWith("\n")) << code;
        EXPECT_FALSE(TrimBlanks(text).empty()) << code;
        // The generic text names the number; a code of the table does not need to.
        EXPECT_THAT(text, testing::Not(testing::HasSubstr(std::to_string(code)))) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
}

struct CodeRow {
    const char* name;
    uint32_t code;
    std::string line;
};

void PrintTo(const CodeRow& row, std::ostream* os) {
    *os << row.name;
}

class CodeAndTextTest : public testing::TestWithParam<CodeRow> {};

TEST_P(CodeAndTextTest, GivesTheCodeAsDocumentedAndItsText) {
    EXPECT_EQ(CodeAndText(GetParam().code), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CodeAndTextTest,
    testing::Values(
        CodeRow{"Success", 0, "0: The operation finished without error."},
        CodeRow{"SystemCodeInDecimal", 13, "13: The data is not valid."},
        CodeRow{"OwnCodeInHexToo", 0x20000003,
                "536870915 (0x20000003): No EEPROM answered on the board's I2C bus."},
        CodeRow{"UnknownOwnCode", 0x2000ABCD, "536914893 (0x2000ABCD): Unknown error 536914893."},
        CodeRow{"UnknownSystemCode", 0x1FFFFFFF, "536870911: Unknown error 536870911."}),
    [](const auto& info) { return std::string(info.param.name); });

// One thing is singular, none and many plural ("E600: 1 byte", "11 records").
TEST(Counted, OneIsSingular) {
    EXPECT_EQ(Counted(0, "byte"), "0 bytes");
    EXPECT_EQ(Counted(1, "byte"), "1 byte");
    EXPECT_EQ(Counted(2, "data byte"), "2 data bytes");
    EXPECT_EQ(Counted(1, "record"), "1 record");
    EXPECT_EQ(Counted(16384, "byte"), "16384 bytes");
}

TEST(SystemErrorText, UnknownCodeNamesTheNumber) {
    for (uint32_t code : {4242u, 0xFFFFFFFFu}) {
        const std::string text = SystemErrorText(code);
        EXPECT_THAT(text, testing::HasSubstr(std::to_string(code)));
        EXPECT_THAT(text, testing::EndsWith("\n"));
    }
}

}  // namespace
}  // namespace quorvel
