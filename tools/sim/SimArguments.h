#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

// What several quorvel-sim commands read from the command line. A refusal
// names the field, what it must be and its range.
namespace quorvel {

// A whole number in decimal from min to max; what says what it counts ("a
// device index").
CLI::Validator Whole(const std::string& what, uint64_t min, uint64_t max);

// A 16-bit number in hexadecimal, 0000 to FFFF (an ID, an address).
CLI::Validator Hex16();
// The value of a text Hex16 accepted.
uint16_t ReadHex16(const std::string& text);

// The required INDEX of a board, 0 to 31.
void AddIndexArgument(CLI::App* command, unsigned& index);

}  // namespace quorvel
