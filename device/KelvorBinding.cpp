#include "KelvorBinding.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr uint32_t kNoEntry = KELVOR_ERROR_PROC_NOT_FOUND;

}  // namespace

TKelvorBinding::TKelvorBinding(const KelvorEntries& entries, KelvorGetDeviceDetailsFn details,
                               const KelvorEndpointEntries& endpoints)
    : entries_(entries), details_(details), endpoints_(endpoints) {}

uint32_t TKelvorBinding::Devices() const {
    return entries_.GetDevices != nullptr ? entries_.GetDevices() : 0;
}

std::optional<uint32_t> TKelvorBinding::LowestDevice() const {
    const uint32_t mask = Devices();
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) != 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> TKelvorBinding::ProductId(uint32_t device) const {
    if (entries_.QueryDeviceInfo == nullptr) {
        return std::nullopt;
    }
    uint32_t productId = 0;
    const uint32_t code =
        entries_.QueryDeviceInfo(device, &productId, nullptr, nullptr, nullptr, nullptr);
    return code == KELVOR_SUCCESS ? std::optional<uint32_t>(productId) : std::nullopt;
}

std::optional<BoardDetails> TKelvorBinding::Details(uint32_t device) const {
    KelvorDeviceDetails raw{};
    if (details_ == nullptr || details_(device, &raw) != KELVOR_SUCCESS) {
        return std::nullopt;
    }
    // A library that forgets the terminator gets no further than the array's end.
    const auto text = [](const char* chars, size_t size) {
        return std::string(chars, std::find(chars, chars + size, '\0'));
    };
    return BoardDetails{raw.vendorId, raw.productId, text(raw.portPath, sizeof raw.portPath),
                        text(raw.serial, sizeof raw.serial)};
}

std::optional<uint32_t> TKelvorBinding::DeviceAtPort(const std::string& port) const {
    const uint32_t mask = Devices();
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) != 0) {
            if (const std::optional<BoardDetails> details = Details(i);
                details && details->port == port) {
                return i;
            }
        }
    }
    return std::nullopt;
}

uint32_t TKelvorBinding::CloseDevice(uint32_t device) const {
    return entries_.KELVOR_CloseDevice != nullptr ? entries_.KELVOR_CloseDevice(device) : kNoEntry;
}

uint32_t TKelvorBinding::ClearDevices() const {
    return entries_.ClearDevices != nullptr ? entries_.ClearDevices() : kNoEntry;
}

uint32_t TKelvorBinding::ReloadDeviceLinks() const {
    return entries_.KELVOR_ReloadDeviceLinks != nullptr ? entries_.KELVOR_ReloadDeviceLinks()
                                                        : kNoEntry;
}

uint32_t TKelvorBinding::VendorWrite(uint32_t device, const VendorSetup& setup,
                                     std::span<const uint8_t> data) const {
    if (entries_.GenericVendorWrite == nullptr) {
        return KELVOR_ERROR_PROC_NOT_FOUND;
    }
    if (device >= kMaxDevices || !VendorSetupProblem(setup, data.size()).empty()) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    // An empty stage still passes a buffer, never a null pointer.
    static constexpr uint8_t kNoData = 0;
    return entries_.GenericVendorWrite(device, setup.request, setup.value, setup.index,
                                       static_cast<uint32_t>(data.size()),
                                       data.empty() ? &kNoData : data.data());
}

uint32_t TKelvorBinding::VendorRead(uint32_t device, const VendorSetup& setup,
                                    std::span<uint8_t> buffer, size_t* received) const {
    *received = 0;
    if (entries_.GenericVendorRead == nullptr) {
        return KELVOR_ERROR_PROC_NOT_FOUND;
    }
    if (device >= kMaxDevices || !VendorSetupProblem(setup, buffer.size()).empty()) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    uint8_t noData = 0;
    uint32_t count = static_cast<uint32_t>(buffer.size());
    const uint32_t code =
        entries_.GenericVendorRead(device, setup.request, setup.value, setup.index, &count,
                                   buffer.empty() ? &noData : buffer.data());
    // A library that claims more than the buffer holds gets no further than its end.
    *received = std::min<size_t>(count, buffer.size());
    return code;
}

uint32_t TKelvorBinding::SingleVendorWrite(uint32_t device, const VendorSetup& setup,
                                           std::span<const uint8_t> data) const {
    const uint32_t code = VendorWrite(device, setup, data);
    CloseDevice(device);
    return code;
}

uint32_t TKelvorBinding::SingleVendorRead(uint32_t device, const VendorSetup& setup,
                                          std::span<uint8_t> buffer, size_t* received) const {
    const uint32_t code = VendorRead(device, setup, buffer, received);
    CloseDevice(device);
    return code;
}

uint32_t TKelvorBinding::EndpointWrite(uint32_t device, uint8_t endpoint,
                                       std::span<const uint8_t> data, uint32_t timeoutMs,
                                       size_t* done) const {
    *done = 0;
    if (!HasEndpoints()) {
        return kNoEntry;
    }
    if (data.size() > KELVOR_MAX_ENDPOINT_TRANSFER) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    static constexpr uint8_t kNoData = 0;
    uint32_t count = static_cast<uint32_t>(data.size());
    const uint32_t code = endpoints_.KELVOR_EndpointWrite(device, endpoint, timeoutMs, &count,
                                                          data.empty() ? &kNoData : data.data());
    *done = std::min<size_t>(count, data.size());
    return code;
}

uint32_t TKelvorBinding::EndpointRead(uint32_t device, uint8_t endpoint, std::span<uint8_t> buffer,
                                      uint32_t timeoutMs, size_t* done) const {
    *done = 0;
    if (!HasEndpoints()) {
        return kNoEntry;
    }
    if (buffer.size() > KELVOR_MAX_ENDPOINT_TRANSFER) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    uint8_t noData = 0;
    uint32_t count = static_cast<uint32_t>(buffer.size());
    const uint32_t code = endpoints_.KELVOR_EndpointRead(device, endpoint, timeoutMs, &count,
                                                         buffer.empty() ? &noData : buffer.data());
    // A library that claims more than the buffer holds gets no further than its end.
    *done = std::min<size_t>(count, buffer.size());
    return code;
}

uint32_t TKelvorBinding::SelectInterface(uint32_t device, uint8_t interfaceNumber,
                                         uint8_t alternate) const {
    return HasEndpoints() ? endpoints_.KELVOR_SelectInterface(device, interfaceNumber, alternate)
                          : kNoEntry;
}

uint32_t TKelvorBinding::ReadDescriptor(uint32_t device, uint8_t type, uint8_t index,
                                        uint16_t language, std::span<uint8_t> buffer,
                                        size_t* received) const {
    *received = 0;
    if (!HasEndpoints()) {
        return kNoEntry;
    }
    if (buffer.size() > kMaxTransfer) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    uint8_t noData = 0;
    uint32_t count = static_cast<uint32_t>(buffer.size());
    const uint32_t code = endpoints_.KELVOR_ReadDescriptor(
        device, type, index, language, &count, buffer.empty() ? &noData : buffer.data());
    *received = std::min<size_t>(count, buffer.size());
    return code;
}

std::string TKelvorBinding::LastErrorText() const {
    if (!HasEndpoints()) {
        return {};
    }
    std::string text(256, '\0');
    const uint32_t length =
        endpoints_.KELVOR_GetLastErrorText(text.data(), static_cast<uint32_t>(text.size()));
    if (length >= text.size()) {
        text.resize(length + 1);
        endpoints_.KELVOR_GetLastErrorText(text.data(), static_cast<uint32_t>(text.size()));
    }
    text.resize(std::min<size_t>(length, text.size() - 1));
    return text;
}

}  // namespace quorvel
