#pragma once

#include <cstdint>

#include "kelvor.h"

// The argument checks both device libraries make, as kelvor.h states them.
namespace kelvor {

constexpr bool ValidDevice(uint32_t device) {
    return device < KELVOR_MAX_DEVICES;
}

// True when a vendor request may be sent; otherwise the result is 87.
constexpr bool ValidVendorRequest(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                                  uint32_t count, const void* data) {
    return ValidDevice(device) && request <= KELVOR_MAX_REQUEST && value <= KELVOR_MAX_FIELD &&
           index <= KELVOR_MAX_FIELD && count <= KELVOR_MAX_TRANSFER &&
           (count == 0 || data != nullptr);
}

}  // namespace kelvor
