#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "KelvorBinding.h"

namespace quorvel {

// One listed board: its index and, when the library could tell, its product ID,
// and where it is plugged and what it says of itself.
struct DeviceLine {
    uint32_t device = 0;
    std::optional<uint32_t> productId;
    std::optional<BoardDetails> details;
};
using DeviceLines = std::vector<DeviceLine>;

// "5: PID=0F3C", or "5: PID=????" for an unknown product ID.
QString DeviceLineText(const DeviceLine& line);
// The port path, the IDs and the serial number, one to a line; empty when the
// library could not tell them.
QString DeviceLineToolTip(const DeviceLine& line);

// The main window's listing as the device worker keeps it, in order with the
// uploads: a board list only when the mask differs from the last one listed.
class TDeviceListing {
public:
    // GetDevices, then each present board's product ID (and details, when the
    // library has them) when the mask changed; nothing when it did not.
    std::optional<DeviceLines> Refresh(const TKelvorBinding& lib);
    // The next Refresh lists the boards even when the mask is unchanged.
    void Forget() { lastMask_ = 0; }

private:
    uint32_t lastMask_ = 0;
};

}  // namespace quorvel
