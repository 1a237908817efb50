#pragma once

#include <cstdint>

namespace fx2 {

// Board time counts clocks of a 48 MHz reference: one 8051 cycle is 4, 8 or 16.
inline constexpr uint64_t kTicksPerSecond = 48'000'000;
inline constexpr uint64_t kTicksPerMs = kTicksPerSecond / 1000;

}  // namespace fx2
