#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Fx2Usb.h"

namespace fx2 {

enum class TransferStatus { Done, Stalled, TimedOut, Overflow, Gone };

struct TransferResult {
    TransferStatus status = TransferStatus::Done;
    size_t length = 0;  // bytes of the data stage that went through
};

// What the standard requests chose on the chip's own device.
struct DefaultDeviceState {
    uint8_t configuration = 0;  // SET_CONFIGURATION
    uint8_t alternate = 0;      // SET_INTERFACE on interface 0
};

// The chip's own answers to standard requests while USBCS.RENUM is 0, as the
// bare device with these IDs and bcdDevice: one configuration whose interface 0
// has the reference's four alternate settings, at high speed (the full-speed
// ones as the other-speed configuration).
TransferResult DefaultDeviceAnswer(const SetupPacket& setup, std::span<uint8_t> data,
                                   uint16_t vendor, uint16_t product, uint16_t device,
                                   DefaultDeviceState& state);

}  // namespace fx2
