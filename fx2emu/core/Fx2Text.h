#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The pieces of the board's state file: hex bytes, hex lists, "key value" lines.
namespace fx2::text {

std::string Hex(std::span<const uint8_t> bytes);
bool FromHex(std::string_view text, std::span<uint8_t> bytes);
// Any even number of hex digits.
bool FromHex(std::string_view text, std::vector<uint8_t>& bytes);
// Comma-separated hex numbers in rising order, "-" when empty.
std::string List(const std::set<uint16_t>& values);
bool FromList(std::string_view text, std::set<uint16_t>& values);
bool Number(std::string_view text, uint64_t& value, int base = 10);

// Reads "key value" lines in a fixed order. Lines count from 1; a line that is
// missing at the end counts as the one after the last.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The value of the next line when it has this key.
    bool Next(std::string_view key, std::string_view& value);
    // Whether every line was read; if not, Line() is the first one left.
    bool Done();
    // The number of the line the last Next or Done looked at.
    unsigned Line() const { return line_; }

private:
    std::string_view text_;
    unsigned line_ = 0;
};

}  // namespace fx2::text
