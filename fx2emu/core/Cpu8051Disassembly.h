#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Cpu8051Opcodes.h"

namespace fx2 {

// The row as the reference's instruction table writes it: "MOV A,#data".
std::string Pattern(const Opcode& row);

// The instruction at pc with its operands' values, jump targets as addresses:
// "MOV A,#0x12", "LJMP 0x0123", "SJMP 0x0040". code holds the opcode and at
// least the instruction's other bytes; a shorter one gives "".
std::string Disassemble(uint16_t pc, std::span<const uint8_t> code);

}  // namespace fx2
