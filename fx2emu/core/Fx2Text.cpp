#include "Fx2Text.h"

#include <charconv>
#include <cstdio>

namespace fx2::text {

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

bool FromHex(std::string_view text, std::span<uint8_t> bytes) {
    if (text.size() != bytes.size() * 2) {
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = Nibble(text[2 * i]);
        const int lo = Nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool FromHex(std::string_view text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.resize(text.size() / 2);
    return FromHex(text, std::span<uint8_t>(bytes));
}

std::string List(const std::set<uint16_t>& values) {
    if (values.empty()) {
        return "-";
    }
    std::string out;
    for (const uint16_t v : values) {
        char item[8];
        std::snprintf(item, sizeof item, "%s%X", out.empty() ? "" : ",", v);
        out += item;
    }
    return out;
}

bool Number(std::string_view text, uint64_t& value, int base) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool FromList(std::string_view text, std::set<uint16_t>& values) {
    values.clear();
    if (text == "-") {
        return true;
    }
    while (true) {
        const size_t comma = text.find(',');
        uint64_t v = 0;
        if (!Number(text.substr(0, comma), v, 16) || v > 0xFFFF ||
            (!values.empty() && v <= *values.rbegin())) {
            return false;
        }
        values.insert(static_cast<uint16_t>(v));
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

bool Lines::Next(std::string_view key, std::string_view& value) {
    ++line_;
    if (text_.empty()) {
        return false;
    }
    const size_t eol = text_.find('\n');
    const std::string_view line = text_.substr(0, eol);
    if (line.substr(0, key.size()) != key ||
        (line.size() > key.size() && line[key.size()] != ' ')) {
        return false;
    }
    text_.remove_prefix(eol == std::string_view::npos ? text_.size() : eol + 1);
    value = line.size() > key.size() ? line.substr(key.size() + 1) : std::string_view{};
    return true;
}

bool Lines::Done() {
    if (text_.empty()) {
        return true;
    }
    ++line_;
    return false;
}

}  // namespace fx2::text
