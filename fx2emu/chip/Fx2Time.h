#pragma once

#include <cstdint>

namespace fx2 {

// Board time counts clocks of a 48 MHz reference: one 8051 cycle is 4, 8 or 16.
inline constexpr uint64_t kTicksPerSecond = 48'000'000;
inline constexpr uint64_t kTicksPerMs = kTicksPerSecond / 1000;
// The fastest 8051 clock, 48 MHz, takes this many ticks per cycle.
inline constexpr uint64_t kMinTicksPerCycle = 4;
// The most board time a board can have had: a century, far from where the
// counters wrap.
inline constexpr uint64_t kMaxTicks = uint64_t{100} * 36525 * 864 * kTicksPerSecond;

}  // namespace fx2
