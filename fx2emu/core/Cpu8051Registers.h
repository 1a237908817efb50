#pragma once

#include <array>
#include <cstdint>

// Which SFRs the 8051 core owns, their reset values and writable bits, as the
// FX2's register summary gives them; reserved bits keep their reset value.
namespace fx2 {

struct CoreSfr {
    bool owned = false;
    uint8_t reset = 0;
    uint8_t writable = 0xFF;
};

const std::array<CoreSfr, 128>& CoreSfrs();

// CPUCS (XDATA 0xE600): CLKSPD in bits 4:3 (00 12 MHz, 01 24, 10 48), CLKINV,
// CLKOE; bit 0 (8051RES) is the host's. After reset: 12 MHz, CLKOUT enabled.
inline constexpr uint8_t kCpucsReset = 0x02;
inline constexpr uint8_t kCpucsClkspd = 0x18;
inline constexpr uint8_t kCpucsWritable = 0x1E;

}  // namespace fx2
