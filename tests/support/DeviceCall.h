#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::test {

// The entries of kelvor.h's KelvorEntries.
enum class Entry {
    GetDevices,
    QueryDeviceInfo,
    CloseDevice,
    ClearDevices,
    ReloadDeviceLinks,
    VendorWrite,
    VendorRead
};

// One call into a device library as the caller made it.
struct DeviceCall {
    Entry entry = Entry::VendorWrite;
    uint32_t device = 0;
    uint32_t request = 0;
    uint32_t value = 0;
    uint32_t index = 0;
    uint32_t count = 0;     // bytes sent, or the size of the read buffer
    std::string bytes;      // what a write sent
    bool nullData = false;  // a data stage without a buffer
    bool operator==(const DeviceCall&) const = default;
};

void PrintTo(const DeviceCall& call, std::ostream* os);

// Calls as a test expects them.
DeviceCall EntryCall(Entry entry, uint32_t device = 0);
DeviceCall CloseCall(uint32_t device);
DeviceCall VendorWriteCall(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                           std::string_view bytes);
DeviceCall VendorReadCall(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                          uint32_t count);
// Firmware loading: request 0xA0 at an address, index 0.
DeviceCall RamWrite(uint32_t device, uint32_t address, std::string_view bytes);
DeviceCall RamRead(uint32_t device, uint32_t address, uint32_t count);
DeviceCall HoldInReset(uint32_t device);
DeviceCall ReleaseReset(uint32_t device);

// Picks calls: which ones a rule of a fake applies to, which ones a test looks at.
using CallMatch = std::function<bool(const DeviceCall&)>;
CallMatch Of(Entry entry);
CallMatch Of(Entry entry, uint32_t device);
// Vendor writes and reads.
CallMatch VendorRequests();

}  // namespace quorvel::test
