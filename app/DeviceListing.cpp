#include "DeviceListing.h"

#include "Utils.h"

namespace quorvel {

QString DeviceLineText(const DeviceLine& line) {
    const QString pid =
        line.productId ? QString::fromStdString(Hex(*line.productId, 4)) : QStringLiteral("????");
    return QStringLiteral("%1: PID=%2").arg(line.device).arg(pid);
}

std::optional<DeviceLines> TDeviceListing::Refresh(const TKelvorBinding& lib) {
    const uint32_t mask = lib.Devices();
    if (mask == lastMask_) {
        return std::nullopt;
    }
    lastMask_ = mask;
    DeviceLines lines;
    for (uint32_t device = 0; device < kMaxDevices; ++device) {
        if ((mask & (1u << device)) != 0) {
            lines.push_back(DeviceLine{device, lib.ProductId(device)});
        }
    }
    return lines;
}

}  // namespace quorvel
