#include "Utils.h"

#include <limits>

#include "Errors.h"
#include "MessageTable.h"

namespace quorvel {

namespace {

constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Set in the codes a program defines for itself rather than the system's.
constexpr uint32_t kCustomerCodeBit = 0x20000000;

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int HexValueOrMinus(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

int HexDigitValue(char c) {
    const int v = HexValueOrMinus(c);
    if (v < 0) {
        throw Error("Invalid hex character \"" + std::string(1, c) + "\"");
    }
    return v;
}

bool IsHexText(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

char NibbleToHexChar(uint8_t value) {
    return kDigits36[value & 0x0F];
}

ByteString HexTextToBytes(std::string_view text) {
    ByteString bytes((text.size() + 1) / 2, '\0');
    // Last pair first, second digit before the first: the error names the first bad
    // character met in that order.
    for (size_t k = bytes.size(); k-- > 0;) {
        const size_t second = 2 * k + 1;
        if (second >= text.size()) {
            throw Error("Invalid hex character \"\"");
        }
        const int low = HexDigitValue(text[second]);
        const int high = HexDigitValue(text[2 * k]);
        bytes[k] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string BytesToHexDump(std::string_view bytes) {
    std::string dump;
    dump.reserve(bytes.size() * 3);
    for (char b : bytes) {
        const auto v = static_cast<uint8_t>(b);
        dump += ' ';
        dump += NibbleToHexChar(v >> 4);
        dump += NibbleToHexChar(v);
    }
    return dump;
}

std::string ReplaceChar(std::string_view text, char find, char replacement) {
    std::string out(text);
    for (char& c : out) {
        if (c == find) {
            c = replacement;
        }
    }
    return out;
}

ByteString ParseByteList(std::string_view text) {
    const std::string separated = ReplaceChar(ReplaceChar(text, ',', '\r'), ' ', '\r');
    ByteString bytes;
    for (const std::string& token : SplitLines(separated)) {
        if (token.empty()) {
            continue;
        }
        const std::string number = "$" + token;
        const auto value = static_cast<uint32_t>(StrToInt(number));
        if (value > 0xFF) {
            throw ConvertError("'" + number + "' is not a valid byte value");
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string ToBase36(int64_t value, int minWidth) {
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), kDigits36[value % 36]);
        value /= 36;
    }
    if (static_cast<int>(digits.size()) < minWidth) {
        digits.insert(0, static_cast<size_t>(minWidth) - digits.size(), '0');
    }
    return digits;
}

std::string SystemErrorText(uint32_t code) {
    return MessageText(code);
}

std::string CodeAndText(uint32_t code) {
    std::string line = std::to_string(code);
    if ((code & kCustomerCodeBit) != 0) {
        line.append(" (0x").append(Hex(code, 8)).append(")");
    }
    line.append(": ").append(TrimBlanks(SystemErrorText(code)));
    return line;
}

std::string Hex(uint32_t x, int width) {
    std::string digits;
    do {
        digits.insert(digits.begin(), NibbleToHexChar(static_cast<uint8_t>(x)));
        x >>= 4;
    } while (x != 0);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    }
    return digits;
}

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        ThrowNotInteger(text);
    }
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexValueOrMinus(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            ThrowNotInteger(text);
        }
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        if (magnitude > 0xFFFFFFFFull) {
            ThrowNotInteger(text);
        }
    }
    if (base == 16) {
        // Hexadecimal spans the full 32 bits and wraps into the sign, as the chip's
        // registers are written.
        const auto bits = static_cast<uint32_t>(magnitude);
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    }
    const int64_t signedValue =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (signedValue < std::numeric_limits<int32_t>::min() ||
        signedValue > std::numeric_limits<int32_t>::max()) {
        ThrowNotInteger(text);
    }
    return static_cast<int32_t>(signedValue);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<uint8_t>(text[first]) <= ' ') {
        ++first;
    }
    while (last > first && static_cast<uint8_t>(text[last - 1]) <= ' ') {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace quorvel
