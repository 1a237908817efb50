#pragma once

#include <cstdint>
#include <map>

struct libusb_device;

namespace kelvor {

// An endpoint of an alternate setting in use, and the interface it belongs to.
struct Endpoint {
    uint8_t configuration = 0;  // bConfigurationValue of the active configuration
    uint8_t interfaceNumber = 0;
    uint8_t transferType = 0;  // LIBUSB_TRANSFER_TYPE_*
};

// Which alternate setting each interface uses; interfaces not listed use 0.
using AlternateSettings = std::map<uint8_t, uint8_t>;

// Finds the endpoint at `address` in the active configuration's alternate
// settings in use: 0 with *found filled, KELVOR_ERROR_NO_ENDPOINT when no endpoint
// has that number, KELVOR_ERROR_WRONG_DIRECTION when it is there only the other way,
// else the system code of the descriptor read.
uint32_t FindEndpoint(libusb_device* device, const AlternateSettings& inUse, uint8_t address,
                      Endpoint* found);

// 0 when the active configuration has this interface with this alternate
// setting, KELVOR_ERROR_NO_INTERFACE when not; *configuration is its value.
uint32_t FindAlternateSetting(libusb_device* device, uint8_t interfaceNumber, uint8_t alternate,
                              uint8_t* configuration);

}  // namespace kelvor
