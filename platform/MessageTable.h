#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// The text for a system error code, ending with a line break; a generic text
// naming the number for a code the table does not hold.
std::string MessageText(uint32_t code);

}  // namespace quorvel
