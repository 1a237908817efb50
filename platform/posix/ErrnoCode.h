#pragma once

#include <cstdint>

namespace quorvel::posix {

// The system error code that stands for an errno value, for every file and
// directory call of the program, the device libraries and the simulated bus.
uint32_t CodeForErrno(int error);

}  // namespace quorvel::posix
