#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fx2test {

// What both simulators report after a program, for comparison.
struct Snapshot {
    std::array<uint8_t, 256> iram{};
    std::array<uint8_t, 128> sfr{};      // by address - 0x80
    std::array<uint8_t, 0x100> xdata{};  // kXdataFirst ..
    uint64_t instructions = 0;
};

inline constexpr uint16_t kXdataFirst = 0x1000;

// One program: its code from 0x0000 and the address where it stops.
struct OracleRun {
    std::vector<uint8_t> code;
    uint16_t stopAt = 0;
};

struct OracleSession {
    std::vector<Snapshot> snapshots;  // one per run, in order
    std::string serial;               // everything serial port 0 sent
    std::string error;                // why s51 gave no usable answer
};

// True when s51 is installed.
bool S51Available();

// Runs the programs one after another in one s51 session, as its DS80C320
// model (an 8052 with the FX2's dual data pointer at 0x84-0x86), each from
// reset with internal RAM and XDATA cleared.
OracleSession RunInS51(const std::vector<OracleRun>& runs);

}  // namespace fx2test
