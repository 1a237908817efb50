#pragma once

#include <kelvor.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "VendorSetup.h"

namespace quorvel {

// The device library's limits, as both libraries enforce them.
inline constexpr uint32_t kMaxDevices = KELVOR_MAX_DEVICES;
inline constexpr uint32_t kMaxRequest = KELVOR_MAX_REQUEST;
inline constexpr uint32_t kMaxField = KELVOR_MAX_FIELD;
inline constexpr size_t kMaxTransfer = KELVOR_MAX_TRANSFER;

// What a board says of itself through the optional details entry.
struct BoardDetails {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string port;    // "1-2.3"
    std::string serial;  // empty when the board has none
    bool operator==(const BoardDetails&) const = default;
};

// The typed face of a device library's entries: the only way the program talks
// to a board. Cheap to copy; an absent entry answers 127 (GetDevices: no boards).
class TKelvorBinding {
public:
    // Entries from the loaded library, or from a test's fakes.
    TKelvorBinding(const KelvorEntries& entries,  // NOLINT(google-explicit-constructor)
                   KelvorGetDeviceDetailsFn details = nullptr,
                   const KelvorEndpointEntries& endpoints = {});

    // Bit i set when a board with index i is present.
    uint32_t Devices() const;
    // The lowest present index.
    std::optional<uint32_t> LowestDevice() const;
    // The board's product ID; none when the library cannot tell.
    std::optional<uint32_t> ProductId(uint32_t device) const;
    // Port path, IDs and serial; none when the library lacks the entry or the
    // board is not there.
    std::optional<BoardDetails> Details(uint32_t device) const;
    bool HasDetails() const { return details_ != nullptr; }
    // The present board plugged at port.
    std::optional<uint32_t> DeviceAtPort(const std::string& port) const;
    uint32_t CloseDevice(uint32_t device) const;
    uint32_t ClearDevices() const;
    uint32_t ReloadDeviceLinks() const;

    // One vendor request with an OUT data stage. Fields or sizes outside the
    // limits give 87 without a call.
    uint32_t VendorWrite(uint32_t device, const VendorSetup& setup,
                         std::span<const uint8_t> data) const;
    // One vendor request with an IN data stage into buffer; *received is what
    // arrived, never more than the buffer holds.
    uint32_t VendorRead(uint32_t device, const VendorSetup& setup, std::span<uint8_t> buffer,
                        size_t* received) const;

    // A request sent on its own: the device is closed right after it, so that
    // this program never keeps the board held while idle.
    uint32_t SingleVendorWrite(uint32_t device, const VendorSetup& setup,
                               std::span<const uint8_t> data) const;
    uint32_t SingleVendorRead(uint32_t device, const VendorSetup& setup, std::span<uint8_t> buffer,
                              size_t* received) const;

    // The optional endpoint entries (kelvor.h); without them each call gives 127.
    bool HasEndpoints() const { return endpoints_.KELVOR_EndpointRead != nullptr; }
    // One bulk or interrupt transfer; *done is the bytes moved, whatever the result.
    uint32_t EndpointWrite(uint32_t device, uint8_t endpoint, std::span<const uint8_t> data,
                           uint32_t timeoutMs, size_t* done) const;
    uint32_t EndpointRead(uint32_t device, uint8_t endpoint, std::span<uint8_t> buffer,
                          uint32_t timeoutMs, size_t* done) const;
    uint32_t SelectInterface(uint32_t device, uint8_t interfaceNumber, uint8_t alternate) const;
    uint32_t ReadDescriptor(uint32_t device, uint8_t type, uint8_t index, uint16_t language,
                            std::span<uint8_t> buffer, size_t* received) const;
    // What the library said of this thread's last failed endpoint call; empty
    // when it said nothing beyond the code.
    std::string LastErrorText() const;

private:
    KelvorEntries entries_;
    KelvorGetDeviceDetailsFn details_;
    KelvorEndpointEntries endpoints_;
};

}  // namespace quorvel
