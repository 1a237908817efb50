#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "Errors.h"
#include "Utils.h"

namespace quorvel {
namespace {

struct ValueRow {
    const char* name;
    std::string text;
    int32_t expected;
};

void PrintTo(const ValueRow& row, std::ostream* os) {
    *os << row.name;
}

class StrToIntValueTest : public testing::TestWithParam<ValueRow> {};

TEST_P(StrToIntValueTest, Reads) {
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StrToIntValueTest,
    testing::Values(ValueRow{"Zero", "0", 0}, ValueRow{"Decimal", "123", 123},
                    ValueRow{"LeadingZeros", "00012", 12}, ValueRow{"LeadingBlanks", "   42", 42},
                    ValueRow{"Minus", "-5", -5}, ValueRow{"Plus", "+7", 7},
                    ValueRow{"BlanksThenSign", "  -8", -8},
                    ValueRow{"Int32Max", "2147483647", INT32_MAX},
                    ValueRow{"Int32Min", "-2147483648", INT32_MIN}, ValueRow{"Dollar", "$FF", 255},
                    ValueRow{"DollarLowercase", "$ff", 255}, ValueRow{"X", "x1A", 26},
                    ValueRow{"UppercaseX", "X1A", 26}, ValueRow{"ZeroX", "0x10", 16},
                    ValueRow{"ZeroUppercaseX", "0X10", 16}, ValueRow{"SignBeforeHex", "-$10", -16},
                    ValueRow{"HexLeadingZeros", "$000000000001", 1},
                    // Hexadecimal covers all 32 bits and wraps into the sign.
                    ValueRow{"HexAllBits", "$FFFFFFFF", -1},
                    ValueRow{"HexSignBit", "$80000000", INT32_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

class StrToIntErrorTest : public testing::TestWithParam<std::pair<const char*, std::string>> {};

TEST_P(StrToIntErrorTest, RaisesNamingTheText) {
    const std::string& text = GetParam().second;
    try {
        StrToInt(text);
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.what(), "'" + text + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StrToIntErrorTest,
    testing::Values(std::pair{"Empty", ""}, std::pair{"OnlyBlanks", "  "},
                    std::pair{"OnlySign", "-"}, std::pair{"OnlyDollar", "$"},
                    std::pair{"OnlyZeroX", "0x"}, std::pair{"TrailingBlank", "12 "},
                    std::pair{"LeadingTab", "\t1"}, std::pair{"HexDigitInDecimal", "1a"},
                    std::pair{"BadHexDigit", "$G"}, std::pair{"TwoSigns", "--1"},
                    std::pair{"SignAfterDollar", "$-1"}, std::pair{"AboveInt32Max", "2147483648"},
                    std::pair{"BelowInt32Min", "-2147483649"},
                    std::pair{"Unsigned32BitDecimal", "4294967295"},
                    std::pair{"HexBeyond32Bits", "$100000000"},
                    std::pair{"HugeDecimal", "99999999999999999999999"}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace quorvel
