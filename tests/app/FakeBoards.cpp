#include "FakeBoards.h"

#include <mutex>
#include <utility>

namespace windowtest {

namespace {

constexpr uint32_t CpuCs = 0xE600;

FakeBoards fake;
std::mutex fakeMutex;

void Record(const QString& call) {
    fake.calls << call;
}

uint32_t FakeGetDevices() {
    const std::lock_guard lock(fakeMutex);
    Record("GetDevices");
    return fake.mask;
}
uint32_t FakeQueryDeviceInfo(uint32_t device, uint32_t* productId, void*, void*, void*, void*) {
    const std::lock_guard lock(fakeMutex);
    Record(QStringLiteral("QueryDeviceInfo %1").arg(device));
    if (fake.unanswered.count(device) != 0) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    *productId = fake.productIds[device];
    return 0;
}
uint32_t FakeCloseDevice(uint32_t device) {
    const std::lock_guard lock(fakeMutex);
    Record(QStringLiteral("KELVOR_CloseDevice %1").arg(device));
    return 0;
}
uint32_t FakeClearDevices() {
    const std::lock_guard lock(fakeMutex);
    Record("ClearDevices");
    return 0;
}
uint32_t FakeReloadDeviceLinks() {
    const std::lock_guard lock(fakeMutex);
    Record("KELVOR_ReloadDeviceLinks");
    return 0;
}
uint32_t FakeVendorWrite(uint32_t device, uint32_t request, uint32_t value, uint32_t, uint32_t,
                         const uint8_t*) {
    const std::lock_guard lock(fakeMutex);
    if (value == CpuCs) {
        Record(QStringLiteral("CPUCS %1").arg(device));
        return 0;
    }
    Record(QStringLiteral("Write %1 %2").arg(device).arg(request, 2, 16));
    return fake.writeResult;
}
uint32_t FakeVendorRead(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, uint8_t*) {
    return KELVOR_ERROR_NOT_SUPPORTED;
}

}  // namespace

void Reset(FakeBoards boards) {
    const std::lock_guard lock(fakeMutex);
    fake = std::move(boards);
}
void SetMask(uint32_t mask) {
    const std::lock_guard lock(fakeMutex);
    fake.mask = mask;
}
void SetWriteResult(uint32_t result) {
    const std::lock_guard lock(fakeMutex);
    fake.writeResult = result;
}
void ForgetCalls() {
    const std::lock_guard lock(fakeMutex);
    fake.calls.clear();
}
QStringList Calls() {
    const std::lock_guard lock(fakeMutex);
    return fake.calls;
}

const KelvorEntries FakeLibrary{FakeGetDevices,   FakeQueryDeviceInfo,   FakeCloseDevice,
                                FakeClearDevices, FakeReloadDeviceLinks, FakeVendorWrite,
                                FakeVendorRead};
const quorvel::KelvorChangeFeed NoFeed{nullptr, nullptr};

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

}  // namespace windowtest
