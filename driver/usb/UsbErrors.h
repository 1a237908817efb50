#pragma once

#include <cstdint>

namespace kelvor {

// The system error code for a libusb result (0 for success and for byte counts).
uint32_t SystemCodeOf(int libusbResult);

}  // namespace kelvor
