// The exported entries of libkelvor.so: argument checks, then the bus.
#include <KelvorRequestCheck.h>
#include <kelvor.h>

#include <mutex>
#include <span>

#include "BoardIndexTable.h"
#include "UsbBus.h"

namespace {

std::mutex& BusMutex() {
    static std::mutex mutex;
    return mutex;
}

// Opened on first use and closed when the library is unloaded.
kelvor::UsbBus& Bus() {
    static kelvor::UsbBus bus;
    return bus;
}

}  // namespace

extern "C" {

KELVOR_API uint32_t GetDevices(void) {
    std::lock_guard lock(BusMutex());
    return Bus().Scan();
}

KELVOR_API uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void*, void*, void*,
                                    void*) {
    if (!kelvor::ValidDevice(device) || productId == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    return Bus().ProductId(device, productId);
}

KELVOR_API uint32_t KELVOR_GetDeviceDetails(uint32_t device, KelvorDeviceDetails* details) {
    if (!kelvor::ValidDevice(device) || details == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    return Bus().Details(device, details);
}

KELVOR_API uint32_t KELVOR_CloseDevice(uint32_t device) {
    if (!kelvor::ValidDevice(device)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    Bus().Close(device);
    return KELVOR_SUCCESS;
}

KELVOR_API uint32_t ClearDevices(void) {
    std::lock_guard lock(BusMutex());
    Bus().Forget();
    return KELVOR_SUCCESS;
}

KELVOR_API uint32_t KELVOR_ReloadDeviceLinks(void) {
    std::lock_guard lock(BusMutex());
    Bus().Scan();
    return KELVOR_SUCCESS;
}

KELVOR_API uint32_t GenericVendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data) {
    if (!kelvor::ValidVendorRequest(device, request, value, index, count, data)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    return Bus().Write(device, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                       static_cast<uint16_t>(index), std::span<const uint8_t>(data, count));
}

KELVOR_API uint32_t GenericVendorRead(uint32_t device, uint32_t request, uint32_t value,
                                      uint32_t index, uint32_t* count, uint8_t* buffer) {
    if (count == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    if (!kelvor::ValidVendorRequest(device, request, value, index, *count, buffer)) {
        *count = 0;
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    size_t received = 0;
    const uint32_t rc =
        Bus().Read(device, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                   static_cast<uint16_t>(index), std::span<uint8_t>(buffer, *count), &received);
    *count = static_cast<uint32_t>(received);
    return rc;
}

}  // extern "C"
