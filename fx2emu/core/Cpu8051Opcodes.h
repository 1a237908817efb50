#pragma once

#include <array>
#include <cstdint>

namespace fx2 {

// Length in bytes and the FX2's instruction cycles (four clocks each) of every
// opcode. MOVX adds the CKCON stretch on top of its two cycles.
struct OpcodeInfo {
    uint8_t length;
    uint8_t cycles;
};

inline constexpr uint8_t kReservedOpcode = 0xA5;

const std::array<OpcodeInfo, 256>& Opcodes();

}  // namespace fx2
