#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Errors.h"
#include "Utils.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

struct ByteListRow {
    const char* name;
    std::string text;
    std::string bytes;  // expected result, when error is empty
    std::string error;  // expected ConvertError message
};

void PrintTo(const ByteListRow& row, std::ostream* os) {
    *os << row.name;
}

class ParseByteListTest : public testing::TestWithParam<ByteListRow> {};

TEST_P(ParseByteListTest, Parses) {
    const ByteListRow& row = GetParam();
    if (row.error.empty()) {
        EXPECT_EQ(ParseByteList(row.text), row.bytes);
        return;
    }
    try {
        ParseByteList(row.text);
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.what(), row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseByteListTest,
    testing::Values(ByteListRow{"CommaAndBlank", "01,02 FF", "\x01\x02\xFF", ""},
                    ByteListRow{"DoubleCommaIsOneSeparator", "1,,2", "\x01\x02", ""},
                    ByteListRow{"Empty", "", "", ""},
                    ByteListRow{"OnlySeparators", " , \r\n", "", ""},
                    ByteListRow{"BlanksOnlySeparate", " 7 ", "\x07", ""},
                    ByteListRow{"LowercaseDigits", "ab,cD", "\xAB\xCD", ""},
                    ByteListRow{"LeadingZeros", "0000000000FF", "\xFF", ""},
                    ByteListRow{"ZeroByte", "0 00", "\0\0"s, ""},
                    ByteListRow{"EveryLineBreak", "1\r\n2\n3\r4\n\r5", "\x01\x02\x03\x04\x05", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseByteListTest,
    testing::Values(
        // A value above FF is refused rather than cut to its low 8 bits.
        ByteListRow{"AboveFF", "100", "", "'$100' is not a valid byte value"},
        ByteListRow{"AboveFFAfterGoodBytes", "01 02 1FF", "", "'$1FF' is not a valid byte value"},
        ByteListRow{"All32Bits", "FFFFFFFF", "", "'$FFFFFFFF' is not a valid byte value"},
        ByteListRow{"Beyond32Bits", "100000000", "", "'$100000000' is not a valid integer value"},
        ByteListRow{"CPrefix", "0x10", "", "'$0x10' is not a valid integer value"},
        ByteListRow{"XPrefix", "x10", "", "'$x10' is not a valid integer value"},
        ByteListRow{"DollarPrefix", "$10", "", "'$$10' is not a valid integer value"},
        ByteListRow{"Minus", "-1", "", "'$-1' is not a valid integer value"},
        ByteListRow{"Plus", "+1", "", "'$+1' is not a valid integer value"},
        ByteListRow{"TabDoesNotSeparate", "1\t2", "", "'$1\t2' is not a valid integer value"},
        ByteListRow{"SemicolonDoesNotSeparate", "1;2", "", "'$1;2' is not a valid integer value"},
        ByteListRow{"NotHex", "01 G2", "", "'$G2' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
