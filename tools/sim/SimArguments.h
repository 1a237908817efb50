#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

// What several quorvel-sim commands read from the command line.
namespace quorvel {

// A 16-bit ID or address typed in hexadecimal; ConvertError when it is not one.
uint16_t ReadHexId(const std::string& text);

// The required INDEX of a board, 0 to 31.
void AddIndexArgument(CLI::App* command, unsigned& index);

}  // namespace quorvel
