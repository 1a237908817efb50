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

// True when an endpoint transfer may be made; otherwise the result is 87.
constexpr bool ValidEndpointTransfer(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                     uint32_t count, const void* data) {
    return ValidDevice(device) && endpoint <= 0xFF && timeoutMs != 0 &&
           timeoutMs <= KELVOR_MAX_TIMEOUT_MS && count <= KELVOR_MAX_ENDPOINT_TRANSFER &&
           (count == 0 || data != nullptr);
}

// True when a descriptor may be asked for; otherwise the result is 87.
constexpr bool ValidDescriptorRead(uint32_t device, uint32_t type, uint32_t index,
                                   uint32_t language, uint32_t count, const void* buffer) {
    return ValidDevice(device) && type <= 0xFF && index <= 0xFF && language <= KELVOR_MAX_FIELD &&
           count <= KELVOR_MAX_TRANSFER && (count == 0 || buffer != nullptr);
}

}  // namespace kelvor
