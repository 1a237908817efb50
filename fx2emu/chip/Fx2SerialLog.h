#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Cpu8051.h"
#include "Fx2Text.h"

namespace fx2 {

// What the firmware sent on serial port 0, as a board keeps it: the core records
// every byte, and this bounds the record to its newest bytes, counting the ones
// it dropped, so that a firmware printing for days keeps its state file small.
class Fx2SerialLog {
public:
    // The most the record holds; past it, all but the newest kKeptBytes go.
    static constexpr size_t kMaxBytes = 16 * 1024;
    static constexpr size_t kKeptBytes = 12 * 1024;

    // Drops the oldest bytes of the core's record once it holds more than kMaxBytes.
    void Bound(Cpu8051& cpu) {
        if (cpu.SerialOutput().size() > kMaxBytes) {
            Drop(cpu);
        }
    }
    // Bytes sent before the oldest one kept.
    uint64_t Dropped() const { return dropped_; }

    // The "serial-dropped N" line of the board's state file, and back.
    std::string Save() const;
    std::string Load(text::Lines& in);

private:
    void Drop(Cpu8051& cpu);

    uint64_t dropped_ = 0;
};

}  // namespace fx2
