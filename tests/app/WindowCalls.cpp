#include "WindowCalls.h"

#include "Fx2Protocol.h"

namespace windowtest {

using quorvel::test::DeviceCall;
using quorvel::test::Entry;

QStringList Shown(const std::vector<DeviceCall>& calls) {
    QStringList shown;
    for (const DeviceCall& call : calls) {
        switch (call.entry) {
            case Entry::GetDevices:
                shown << "GetDevices";
                break;
            case Entry::QueryDeviceInfo:
                shown << QStringLiteral("QueryDeviceInfo %1").arg(call.device);
                break;
            case Entry::CloseDevice:
                shown << QStringLiteral("KELVOR_CloseDevice %1").arg(call.device);
                break;
            case Entry::ClearDevices:
                shown << "ClearDevices";
                break;
            case Entry::ReloadDeviceLinks:
                shown << "KELVOR_ReloadDeviceLinks";
                break;
            case Entry::VendorWrite:
                shown << (call.value == fx2::REG_CPUCS ? QStringLiteral("CPUCS %1").arg(call.device)
                                                       : QStringLiteral("Write %1 %2")
                                                             .arg(call.device)
                                                             .arg(call.request, 2, 16));
                break;
            case Entry::VendorRead:
                shown << QStringLiteral("Read %1 %2").arg(call.device).arg(call.request, 2, 16);
                break;
        }
    }
    return shown;
}

QStringList UploadCalls(int device) {
    return {QStringLiteral("CPUCS %1").arg(device), QStringLiteral("CPUCS %1").arg(device),
            QStringLiteral("KELVOR_CloseDevice %1").arg(device)};
}

QStringList WithoutRecordWrites(const QStringList& calls) {
    QStringList kept;
    for (const QString& call : calls) {
        if (!call.startsWith("Write ")) {
            kept << call;
        }
    }
    return kept;
}

void Plug(quorvel::test::RecordingLibrary& lib, uint32_t mask,
          const std::map<uint32_t, uint32_t>& productIds) {
    lib.SetDevices(mask);
    for (const auto& [device, productId] : productIds) {
        lib.SetProductId(device, productId);
    }
}

const quorvel::KelvorChangeFeed NoFeed{nullptr, nullptr};

}  // namespace windowtest
