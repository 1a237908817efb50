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
// Comma-separated hex numbers, "-" when empty.
std::string List(const std::set<uint16_t>& values);
bool FromList(std::string_view text, std::set<uint16_t>& values);
bool Number(std::string_view text, uint64_t& value, int base = 10);

// Reads "key value" lines in a fixed order.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The value of the next line when it has this key.
    bool Next(std::string_view key, std::string_view& value);
    // Everything after the lines read so far.
    std::string_view Rest() const { return text_; }
    // The number of the line the last Next looked at.
    unsigned Line() const { return line_; }

private:
    std::string_view text_;
    unsigned line_ = 0;
};

}  // namespace fx2::text
