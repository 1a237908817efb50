#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CountedText.h"

// Conversions between text and bytes. Text is 8-bit: one char is one byte, and a
// byte string is a std::string used as a buffer, embedded zero bytes allowed.
namespace quorvel {

using ByteString = std::string;

// The bytes of a byte string as the device library takes them.
inline std::span<const uint8_t> AsBytes(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}
// The same for a buffer that is filled.
inline std::span<uint8_t> AsWritableBytes(ByteString& bytes) {
    return {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()};
}

// '0'..'9', 'A'..'F', 'a'..'f' give 0..15; anything else raises Error
// "Invalid hex character "c"".
int HexDigitValue(char c);
// True when every character is '0'..'9' or 'A'..'F'; the empty text passes.
bool IsHexText(std::string_view text);
// The uppercase hex digit of the low four bits.
char NibbleToHexChar(uint8_t value);
// Pairs of hex digits to bytes; an odd length or a bad digit raises Error.
ByteString HexTextToBytes(std::string_view text);
// " 0A FF": a blank and two uppercase digits per byte.
std::string BytesToHexDump(std::string_view bytes);
std::string ReplaceChar(std::string_view text, char find, char replacement);
// Hex byte tokens separated by commas, blanks and line breaks; raises ConvertError.
ByteString ParseByteList(std::string_view text);
// Base-36 digits, filled with '0' on the left to minWidth; 0 and below give only the fill.
std::string ToBase36(int64_t value, int minWidth);
// The message table's text for a system error code, ending with a line break.
std::string SystemErrorText(uint32_t code);
// "13: The data is not valid.": the code in decimal and its text, trimmed, as
// a failure is shown to the user. Quorvel's own codes (the customer bit set)
// add their hexadecimal form, as they are documented: "536870915 (0x20000003): ...".
std::string CodeAndText(uint32_t code);

// x in uppercase hexadecimal with at least width digits.
std::string Hex(uint32_t x, int width);
// Decimal with optional leading blanks and a sign, or hexadecimal after "$", "x"
// or "0x", within 32 bits; raises ConvertError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// Lines split at CR, LF or CR LF; a final break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Removes leading and trailing characters up to and including the blank.
std::string_view TrimBlanks(std::string_view text);

}  // namespace quorvel
