#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>

#include "Errors.h"
#include "Utils.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

TEST(HexDigitValue, AcceptsExactlyTheHexDigitsOfEitherCase) {
    const std::string digits = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const size_t upper = digits.find(static_cast<char>(std::toupper(c)));
        if (upper != std::string::npos) {
            EXPECT_EQ(HexDigitValue(ch), static_cast<int>(upper)) << "char " << c;
        } else {
            EXPECT_THROW(HexDigitValue(ch), Error) << "char " << c;
        }
    }
}

TEST(HexDigitValue, ErrorNamesTheCharacter) {
    try {
        HexDigitValue('G');
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid hex character \"G\"");
    }
}

struct IsHexTextRow {
    const char* name;
    std::string text;
    bool expected;
};

void PrintTo(const IsHexTextRow& row, std::ostream* os) {
    *os << row.name;
}

class IsHexTextTest : public testing::TestWithParam<IsHexTextRow> {};

TEST_P(IsHexTextTest, Classifies) {
    EXPECT_EQ(IsHexText(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IsHexTextTest,
    testing::Values(IsHexTextRow{"Empty", "", true},
                    IsHexTextRow{"AllUppercaseDigits", "0123456789ABCDEF", true},
                    IsHexTextRow{"LowercaseLetter", "1a", false},
                    IsHexTextRow{"LetterBeyondF", "G", false},
                    IsHexTextRow{"LeadingBlank", " 1", false}, IsHexTextRow{"Colon", ":00", false},
                    IsHexTextRow{"EmbeddedZero", "1\0"s, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NibbleToHexChar, UsesTheLowFourBits) {
    const std::pair<uint8_t, char> rows[] = {{0x00, '0'}, {0x09, '9'}, {0x0A, 'A'},
                                             {0x0F, 'F'}, {0x1F, 'F'}, {0xA0, '0'}};
    for (const auto& [value, expected] : rows) {
        EXPECT_EQ(NibbleToHexChar(value), expected) << int{value};
    }
}

struct HexTextRow {
    const char* name;
    std::string text;
    std::string bytes;  // expected result, when error is empty
    std::string error;  // expected message
};

void PrintTo(const HexTextRow& row, std::ostream* os) {
    *os << row.name;
}

class HexTextToBytesTest : public testing::TestWithParam<HexTextRow> {};

TEST_P(HexTextToBytesTest, Converts) {
    const HexTextRow& row = GetParam();
    if (row.error.empty()) {
        EXPECT_EQ(HexTextToBytes(row.text), row.bytes);
        return;
    }
    try {
        HexTextToBytes(row.text);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HexTextToBytesTest,
    testing::Values(HexTextRow{"Empty", "", "", ""}, HexTextRow{"OneByte", "0A", "\x0A", ""},
                    HexTextRow{"ZeroByteKept", "0000", "\0\0"s, ""},
                    HexTextRow{"HighDigitFirst", "12FF7f", "\x12\xFF\x7F", ""},
                    HexTextRow{"OddLength", "ABC", "", "Invalid hex character \"\""},
                    HexTextRow{"BadFirstDigit", "G0", "", "Invalid hex character \"G\""},
                    // Pairs are read from the last, the second digit of a pair first.
                    HexTextRow{"SecondDigitOfPairReadFirst", "GH", "",
                               "Invalid hex character \"H\""},
                    HexTextRow{"LastPairReadFirst", "G0H0", "", "Invalid hex character \"H\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BytesToHexDump, BlankAndTwoUppercaseDigitsPerByte) {
    EXPECT_EQ(BytesToHexDump(""), "");
    EXPECT_EQ(BytesToHexDump("\x0A\xFF"), " 0A FF");
    EXPECT_EQ(BytesToHexDump("\0\x7f"s), " 00 7F");
}

TEST(Hex, PadsToTheMinimumWidthWithoutCutting) {
    const std::tuple<uint32_t, int, const char*> rows[] = {
        {0, 1, "0"},         {0, 4, "0000"}, {0xE600, 4, "E600"},
        {0xABC, 2, "ABC"},   {10, 0, "A"},   {0xFFFFFFFF, 8, "FFFFFFFF"},
        {0x1F, 6, "00001F"},
    };
    for (const auto& [value, width, expected] : rows) {
        EXPECT_EQ(Hex(value, width), expected) << value << " width " << width;
    }
}

TEST(ToBase36, DigitsAndFill) {
    const std::tuple<int64_t, int, const char*> rows[] = {
        {0, 1, "0"},   {35, 1, "Z"},    {36, 1, "10"},     {0, 3, "000"},
        {7, 3, "007"}, {1295, 1, "ZZ"}, {1296, 1, "100"},  {10, 0, "A"},
        {-5, 2, "00"}, {0, 0, ""},      {46655, 2, "ZZZ"},
    };
    for (const auto& [value, width, expected] : rows) {
        EXPECT_EQ(ToBase36(value, width), expected) << value << " width " << width;
    }
}

}  // namespace
}  // namespace quorvel
