#pragma once

#include <string>
#include <vector>

#include "Cpu8051Standalone.h"
#include "S51Oracle.h"

namespace fx2test {

// The code bytes of an Intel HEX file from 0x0000 (empty when it cannot be read).
std::vector<uint8_t> LoadHexImage(const std::string& path);

// Runs the program on the core from reset until its stop address (or a
// fault, or a million instructions) and takes the same snapshot as s51 gives.
Snapshot RunOnCore(const OracleRun& run, fx2::Cpu8051Standalone& board, std::string* stop);

// SFRs the comparison leaves out, e.g. timer counts that depend on timing.
using SfrList = std::vector<uint8_t>;

// One line per difference between the chip's snapshot and s51's ("" when
// they agree on internal RAM, the compared SFRs, XDATA and, when counted, the
// number of instructions).
std::string Differences(const Snapshot& core, const Snapshot& s51, const SfrList& ignored,
                        bool countInstructions = true);

}  // namespace fx2test
