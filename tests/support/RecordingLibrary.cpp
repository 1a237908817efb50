#include "RecordingLibrary.h"

#include "Fx2Protocol.h"

namespace quorvel::test {

RecordingLibrary* RecordingLibrary::active_ = nullptr;

void PrintTo(const LibraryCall& call, std::ostream* os) {
    if (call.entry == LibraryCall::Entry::Close) {
        *os << "Close(" << call.device << ")";
        return;
    }
    *os << std::hex << std::uppercase << "Write(dev " << call.device << ", req " << call.request
        << ", value " << call.value << ", index " << call.index << ", count " << std::dec
        << call.count << (call.nullData ? ", null data" : "") << ", bytes";
    for (uint8_t b : call.bytes) {
        *os << ' ' << std::hex << std::uppercase << int{b};
    }
    *os << std::dec << ")";
}

LibraryCall RamWrite(uint32_t device, uint32_t address, std::string_view bytes) {
    LibraryCall call;
    call.device = device;
    call.request = fx2::REQ_RAM;
    call.value = address;
    call.count = static_cast<uint32_t>(bytes.size());
    call.bytes.assign(bytes.begin(), bytes.end());
    return call;
}

LibraryCall HoldInReset(uint32_t device) {
    return RamWrite(device, fx2::REG_CPUCS, "\x01");
}

LibraryCall ReleaseReset(uint32_t device) {
    return RamWrite(device, fx2::REG_CPUCS, std::string_view("\0", 1));
}

LibraryCall Close(uint32_t device) {
    LibraryCall call;
    call.entry = LibraryCall::Entry::Close;
    call.device = device;
    return call;
}

RecordingLibrary::RecordingLibrary() {
    active_ = this;
    entries_.GenericVendorWrite = &RecordingLibrary::Write;
    entries_.KELVOR_CloseDevice = &RecordingLibrary::CloseDevice;
}

RecordingLibrary::~RecordingLibrary() {
    active_ = nullptr;
}

uint32_t RecordingLibrary::Write(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                                 uint32_t count, const uint8_t* data) {
    LibraryCall call;
    call.device = device;
    call.request = request;
    call.value = value;
    call.index = index;
    call.count = count;
    call.nullData = data == nullptr;
    if (data != nullptr) {
        call.bytes.assign(data, data + count);
    }
    return active_->Record(std::move(call));
}

uint32_t RecordingLibrary::CloseDevice(uint32_t device) {
    return active_->Record(Close(device));
}

uint32_t RecordingLibrary::Record(LibraryCall call) {
    calls_.push_back(std::move(call));
    return Outcome(calls_.size());
}

}  // namespace quorvel::test
