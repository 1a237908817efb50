#include "SimArguments.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <system_error>

#include "SimBus.h"

namespace quorvel {

namespace {

bool Parse(const std::string& text, int base, uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc{} && stop == end;
}

std::string Refusal(const std::string& text, const std::string& what, const std::string& range) {
    return std::string("'").append(text).append("' is not ").append(what).append(" ").append(range);
}

}  // namespace

CLI::Validator Whole(const std::string& what, uint64_t min, uint64_t max) {
    const std::string range =
        std::string("from ").append(std::to_string(min)).append(" to ").append(std::to_string(max));
    return CLI::Validator(
        [what, min, max, range](std::string& text) {
            uint64_t value = 0;
            return Parse(text, 10, value) && value >= min && value <= max
                       ? std::string()
                       : Refusal(text, what, range);
        },
        range);
}

CLI::Validator Hex16() {
    return CLI::Validator(
        [](std::string& text) {
            uint64_t value = 0;
            return Parse(text, 16, value) && value <= 0xFFFF
                       ? std::string()
                       : Refusal(text, "a hexadecimal number", "from 0000 to FFFF");
        },
        "HEX 0000 to FFFF");
}

uint16_t ReadHex16(const std::string& text) {
    uint64_t value = 0;
    Parse(text, 16, value);
    return static_cast<uint16_t>(value);
}

void AddIndexArgument(CLI::App* command, unsigned& index) {
    command->add_option("INDEX", index, "Device index")
        ->required()
        ->check(Whole("a device index", 0, simbus::kSlots - 1));
}

}  // namespace quorvel
