#pragma once

#include <random>
#include <string>

#include "S51Oracle.h"

namespace fx2test {

// A straight-line program: a prelude that gives the registers, the stack
// pointer, both data pointers and some internal RAM random values, then
// random instructions with random operands, then a loop to stop in front of.
// Branches jump by 0 so that only their effects on flags and operands count.
// Left out: jumps that leave the line, MOVC (the FX2 shares code and data
// RAM, s51 does not), the reserved opcode, writes to SP, the data pointers and
// the peripheral SFRs, which would make the two runs part ways, and reads of
// PSW's P, which s51 leaves stale after PSW is written.
OracleRun RandomSequence(std::mt19937& rng);

// "hex bytes" of a program's code, and back (empty when malformed).
std::string CodeText(const OracleRun& run);
OracleRun CodeFromText(const std::string& line);

}  // namespace fx2test
