#include "DeviceCall.h"

#include <iomanip>
#include <sstream>

#include "Fx2Protocol.h"

namespace quorvel::test {

namespace {

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::GetDevices:
            return "GetDevices";
        case Entry::QueryDeviceInfo:
            return "QueryDeviceInfo";
        case Entry::CloseDevice:
            return "KELVOR_CloseDevice";
        case Entry::ClearDevices:
            return "ClearDevices";
        case Entry::ReloadDeviceLinks:
            return "KELVOR_ReloadDeviceLinks";
        case Entry::VendorWrite:
            return "GenericVendorWrite";
        case Entry::VendorRead:
            return "GenericVendorRead";
    }
    return "?";
}

DeviceCall VendorCall(Entry entry, uint32_t device, uint32_t request, uint32_t value,
                      uint32_t index) {
    DeviceCall call = EntryCall(entry, device);
    call.request = request;
    call.value = value;
    call.index = index;
    return call;
}

}  // namespace

void PrintTo(const DeviceCall& call, std::ostream* os) {
    std::ostringstream text;
    text << EntryName(call.entry) << "(" << call.device;
    if (call.entry == Entry::VendorWrite || call.entry == Entry::VendorRead) {
        text << std::hex << std::uppercase << ", req " << call.request << ", value " << call.value
             << ", index " << call.index << std::dec << ", count " << call.count
             << (call.nullData ? ", null data" : "");
    }
    if (call.entry == Entry::VendorWrite) {
        text << ", bytes" << std::hex << std::setfill('0');
        for (const char c : call.bytes) {
            text << ' ' << std::setw(2) << unsigned{static_cast<uint8_t>(c)};
        }
    }
    *os << text.str() << ")";
}

DeviceCall EntryCall(Entry entry, uint32_t device) {
    DeviceCall call;
    call.entry = entry;
    call.device = device;
    return call;
}

DeviceCall CloseCall(uint32_t device) {
    return EntryCall(Entry::CloseDevice, device);
}

DeviceCall VendorWriteCall(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                           std::string_view bytes) {
    DeviceCall call = VendorCall(Entry::VendorWrite, device, request, value, index);
    call.count = static_cast<uint32_t>(bytes.size());
    call.bytes = bytes;
    return call;
}

DeviceCall VendorReadCall(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                          uint32_t count) {
    DeviceCall call = VendorCall(Entry::VendorRead, device, request, value, index);
    call.count = count;
    return call;
}

DeviceCall RamWrite(uint32_t device, uint32_t address, std::string_view bytes) {
    return VendorWriteCall(device, fx2::REQ_RAM, address, 0, bytes);
}

DeviceCall RamRead(uint32_t device, uint32_t address, uint32_t count) {
    return VendorReadCall(device, fx2::REQ_RAM, address, 0, count);
}

DeviceCall HoldInReset(uint32_t device) {
    return RamWrite(device, fx2::REG_CPUCS, std::string_view("\x01", 1));
}

DeviceCall ReleaseReset(uint32_t device) {
    return RamWrite(device, fx2::REG_CPUCS, std::string_view("\0", 1));
}

CallMatch Of(Entry entry) {
    return [entry](const DeviceCall& call) { return call.entry == entry; };
}

CallMatch Of(Entry entry, uint32_t device) {
    return [entry, device](const DeviceCall& call) {
        return call.entry == entry && call.device == device;
    };
}

CallMatch VendorRequests() {
    return [](const DeviceCall& call) {
        return call.entry == Entry::VendorWrite || call.entry == Entry::VendorRead;
    };
}

}  // namespace quorvel::test
