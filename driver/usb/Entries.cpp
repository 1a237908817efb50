// The exported entries of libkelvor.so: argument checks, then the bus.
#include <KelvorRequestCheck.h>
#include <kelvor.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "BoardIndexTable.h"
#include "LastErrorText.h"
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

uint32_t EndpointTransfer(uint32_t device, uint32_t endpoint, uint32_t timeoutMs, uint32_t* count,
                          uint8_t* data, bool in) {
    kelvor::SetLastErrorText({});
    if (count == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    const uint32_t asked = *count;
    *count = 0;
    if (!kelvor::ValidEndpointTransfer(device, endpoint, timeoutMs, asked, data)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    if (((endpoint & KELVOR_ENDPOINT_IN) != 0) != in) {
        return KELVOR_ERROR_WRONG_DIRECTION;
    }
    std::lock_guard lock(BusMutex());
    size_t done = 0;
    const uint32_t rc = Bus().EndpointTransfer(device, static_cast<uint8_t>(endpoint),
                                               std::span<uint8_t>(data, asked), timeoutMs, &done);
    *count = static_cast<uint32_t>(done);
    return rc;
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

KELVOR_API uint32_t KELVOR_EndpointWrite(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                         uint32_t* count, const uint8_t* data) {
    // libusb takes a mutable pointer for both directions; it does not write to OUT data.
    return EndpointTransfer(device, endpoint, timeoutMs, count, const_cast<uint8_t*>(data), false);
}

KELVOR_API uint32_t KELVOR_EndpointRead(uint32_t device, uint32_t endpoint, uint32_t timeoutMs,
                                        uint32_t* count, uint8_t* buffer) {
    return EndpointTransfer(device, endpoint, timeoutMs, count, buffer, true);
}

KELVOR_API uint32_t KELVOR_SelectInterface(uint32_t device, uint32_t interfaceNumber,
                                           uint32_t alternateSetting) {
    kelvor::SetLastErrorText({});
    if (!kelvor::ValidDevice(device) || interfaceNumber > 0xFF || alternateSetting > 0xFF) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    return Bus().SelectInterface(device, static_cast<uint8_t>(interfaceNumber),
                                 static_cast<uint8_t>(alternateSetting));
}

KELVOR_API uint32_t KELVOR_ReadDescriptor(uint32_t device, uint32_t type, uint32_t index,
                                          uint32_t language, uint32_t* count, uint8_t* buffer) {
    kelvor::SetLastErrorText({});
    if (count == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    if (!kelvor::ValidDescriptorRead(device, type, index, language, *count, buffer)) {
        *count = 0;
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::lock_guard lock(BusMutex());
    size_t received = 0;
    const uint32_t rc = Bus().ReadDescriptor(
        device, static_cast<uint8_t>(type), static_cast<uint8_t>(index),
        static_cast<uint16_t>(language), std::span<uint8_t>(buffer, *count), &received);
    *count = static_cast<uint32_t>(received);
    return rc;
}

KELVOR_API uint32_t KELVOR_GetLastErrorText(char* text, uint32_t size) {
    const std::string_view last = kelvor::LastErrorText();
    if (text != nullptr && size > 0) {
        const size_t n = std::min<size_t>(last.size(), size - 1);
        std::memcpy(text, last.data(), n);
        text[n] = '\0';
    }
    return static_cast<uint32_t>(last.size());
}

}  // extern "C"
