#include "FakeBoardLibrary.h"

#include <algorithm>

#include "Fx2Protocol.h"

#include "Utils.h"

namespace quorvel::test {

FakeBoardLibrary* FakeBoardLibrary::active_ = nullptr;

void PrintTo(const BoardCall& call, std::ostream* os) {
    switch (call.entry) {
        case BoardCall::Entry::Close:
            *os << "Close(" << call.device << ")";
            return;
        case BoardCall::Entry::Read:
            *os << "Read(dev " << call.device << ", req " << Hex(call.request, 2) << ", at "
                << Hex(call.address, 4) << ", index " << call.index << ", count " << call.count
                << ")";
            return;
        case BoardCall::Entry::Write:
            *os << "Write(dev " << call.device << ", req " << Hex(call.request, 2) << ", at "
                << Hex(call.address, 4) << ", index " << call.index << ", count " << call.count
                << ", bytes" << BytesToHexDump(call.bytes) << ")";
            return;
    }
}

BoardCall WriteCall(uint32_t device, uint32_t address, std::string bytes) {
    const uint32_t count = static_cast<uint32_t>(bytes.size());
    return {BoardCall::Entry::Write, device, fx2::REQ_RAM, address, 0, count, std::move(bytes)};
}

BoardCall ReadCall(uint32_t device, uint32_t address, uint32_t count) {
    return {BoardCall::Entry::Read, device, fx2::REQ_RAM, address, 0, count, ""};
}

BoardCall CloseCall(uint32_t device) {
    return {BoardCall::Entry::Close, device, 0, 0, 0, 0, ""};
}

BoardCall HoldCall(uint32_t device) {
    return WriteCall(device, fx2::REG_CPUCS, "\x01");
}

BoardCall ReleaseCall(uint32_t device) {
    return WriteCall(device, fx2::REG_CPUCS, std::string(1, '\0'));
}

FakeBoardLibrary::FakeBoardLibrary() {
    active_ = this;
    entries_.GenericVendorWrite = &FakeBoardLibrary::Write;
    entries_.GenericVendorRead = &FakeBoardLibrary::Read;
    entries_.KELVOR_CloseDevice = &FakeBoardLibrary::Close;
}

FakeBoardLibrary::~FakeBoardLibrary() {
    active_ = nullptr;
}

uint32_t FakeBoardLibrary::Write(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                                 uint32_t count, const uint8_t* data) {
    FakeBoardLibrary& self = *active_;
    std::string bytes(reinterpret_cast<const char*>(data), count);
    self.calls_.push_back({BoardCall::Entry::Write, device, request, value, index, count, bytes});
    if (const uint32_t rc = self.Outcome(self.calls_.size()); rc != 0) {
        return rc;
    }
    for (uint32_t i = 0; i < count && value + i < self.memory_.size(); ++i) {
        const uint32_t address = value + i;
        const bool corrupt = self.corruptAt_ && address == *self.corruptAt_;
        self.memory_[address] = static_cast<uint8_t>(corrupt ? ~data[i] : data[i]);
        if (address == fx2::REG_CPUCS) {
            self.cpuHeld_ = (data[i] & fx2::CPUCS_8051RES) != 0;
        }
    }
    return 0;
}

uint32_t FakeBoardLibrary::Read(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                                uint32_t* count, uint8_t* buffer) {
    FakeBoardLibrary& self = *active_;
    self.calls_.push_back({BoardCall::Entry::Read, device, request, value, index, *count, ""});
    if (const uint32_t rc = self.Outcome(self.calls_.size()); rc != 0) {
        *count = 0;
        return rc;
    }
    const uint32_t n = std::min({*count, self.readLimit_.value_or(*count),
                                 static_cast<uint32_t>(self.memory_.size() - value)});
    std::copy_n(self.memory_.begin() + value, n, buffer);
    *count = n;
    return 0;
}

uint32_t FakeBoardLibrary::Close(uint32_t device) {
    active_->calls_.push_back(CloseCall(device));
    return active_->Outcome(active_->calls_.size());
}

}  // namespace quorvel::test
