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

// The chip's own answers to standard requests while USBCS.RENUM is 0, as the
// bare device with these IDs and bcdDevice. configuration is what
// SET_CONFIGURATION chose.
TransferResult DefaultDeviceAnswer(const SetupPacket& setup, std::span<uint8_t> data,
                                   uint16_t vendor, uint16_t product, uint16_t device,
                                   uint8_t& configuration);

}  // namespace fx2
