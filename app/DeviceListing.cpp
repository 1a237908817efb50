#include "DeviceListing.h"

#include "Utils.h"

namespace quorvel {

QString DeviceLineText(const DeviceLine& line) {
    const QString pid =
        line.productId ? QString::fromStdString(Hex(*line.productId, 4)) : QStringLiteral("????");
    return QStringLiteral("%1: PID=%2").arg(line.device).arg(pid);
}

QString DeviceLineToolTip(const DeviceLine& line) {
    if (!line.details) {
        return {};
    }
    const BoardDetails& details = *line.details;
    return QStringLiteral("Port: %1\nVID:PID: %2:%3\nSerial: %4")
        .arg(QString::fromStdString(details.port), QString::fromStdString(Hex(details.vendorId, 4)),
             QString::fromStdString(Hex(details.productId, 4)),
             details.serial.empty() ? QStringLiteral("none")
                                    : QString::fromStdString(details.serial));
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
            lines.push_back(DeviceLine{device, lib.ProductId(device), lib.Details(device)});
        }
    }
    return lines;
}

}  // namespace quorvel
