#pragma once

#include <cstdint>

// A yardstick, not an emulator: the least an interpreter does per instruction
// for the benchmark's delay loop (MOV Rn,#data, NOP, DJNZ Rn,rel, SJMP rel and
// nothing else), dispatched through a computed-goto table. It fetches, counts
// instructions and cycles against a budget, and keeps its registers in bank 0
// (its PSW never changes, so the compiler drops the bank lookup), and nothing
// more, so that the core's host instructions per 8051 instruction have a floor
// to be read against.
namespace fx2bench {

struct MinimalRun {
    uint64_t cycles = 0;
    uint16_t pc = 0;
    bool known = true;  // false: it met an opcode it does not run
};

// Runs this many instructions of code (16 KB) from 0x0000.
MinimalRun RunMinimal(const uint8_t* code, uint64_t instructions);

}  // namespace fx2bench
