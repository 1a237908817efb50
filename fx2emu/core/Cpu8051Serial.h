#pragma once

#include <cstdint>

// How long serial port 0 takes to send one character, counted in what clocks
// the port in each mode.
namespace fx2 {

inline constexpr uint8_t kSerialIdle = 0;
inline constexpr uint8_t kSerialClocks = 1;  // CLKOUT
inline constexpr uint8_t kSerialTimer1 = 2;  // timer 1 overflows
inline constexpr uint8_t kSerialTimer2 = 3;  // timer 2 overflows

struct SerialTiming {
    uint8_t unit;
    uint32_t count;
};

// Mode 0: 8 bits at CLKOUT/12, or /4 with SM2. Mode 2: 11 bits at CLKOUT/64,
// or /32 with SMOD0. Modes 1 and 3: 10 or 11 bits, each 32 timer 1 overflows
// (16 with SMOD0), or 16 timer 2 overflows when TCLK picks timer 2.
constexpr SerialTiming CharacterTime(unsigned mode, bool sm2, bool smod0, bool tclk) {
    switch (mode & 3) {
        case 0:
            return {kSerialClocks, 8u * (sm2 ? 4u : 12u)};
        case 2:
            return {kSerialClocks, 11u * (smod0 ? 32u : 64u)};
        default: {
            const uint32_t bits = (mode & 3) == 1 ? 10u : 11u;
            if (tclk) {
                return {kSerialTimer2, bits * 16u};
            }
            return {kSerialTimer1, bits * (smod0 ? 16u : 32u)};
        }
    }
}

}  // namespace fx2
