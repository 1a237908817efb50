#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "Fx2Board.h"
#include "kelvor.h"

namespace simbus {

// Device indices are the bit positions of a 32-bit mask.
inline constexpr unsigned kSlots = KELVOR_MAX_DEVICES;

// A plugged board as the bus shows it to its clients.
struct BoardView {
    unsigned index = 0;
    fx2::UsbIds ids;
    bool cpuInReset = true;
    // False while the board is off the bus (DISCON) or failed to enumerate.
    bool present = true;
    // Board time, how far it is behind the bus clock now, and how much board
    // time the host could not keep up with since the board was powered up.
    uint64_t ticks = 0;
    int64_t behindMs = 0;
    int64_t slippedMs = 0;
    // The device descriptor the host read when it enumerated the board; empty
    // for a board plugged bare and never enumerated.
    std::vector<uint8_t> device{};
    // Changes on every arrival, so a board that left and came back is a new one.
    uint64_t generation = 0;
    // Why the board's state file cannot be used, naming it; empty when it can.
    std::string damage{};
    // The board as the bus shows it; its clock is left out.
    bool operator==(const BoardView& o) const {
        return index == o.index && ids == o.ids && cpuInReset == o.cpuInReset &&
               present == o.present && generation == o.generation;
    }
};

}  // namespace simbus
