#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fx2Board.h"

namespace fx2 {

// What the host learnt from a board that arrived on the bus.
struct Enumeration {
    std::string error;  // empty when the board enumerated
    std::vector<uint8_t> device;
    std::vector<uint8_t> configuration;
    UsbIds ids;
};

// The host's enumeration of a board that has just arrived, in the order Linux
// uses: bus reset, the first 64 bytes of the device descriptor, another reset,
// SET_ADDRESS, the device descriptor, the configuration descriptor's head and then
// all of it, SET_CONFIGURATION. Each transfer gets `timeout` ticks of board time.
Enumeration Enumerate(Fx2Board& board, uint8_t address, uint64_t timeout);

}  // namespace fx2
