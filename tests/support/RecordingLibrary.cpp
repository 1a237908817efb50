#include "RecordingLibrary.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::test {

namespace {

std::atomic<RecordingLibrary*> active{nullptr};

// A test that breaks the one-at-a-time rule would record into the wrong fake.
[[noreturn]] void Misuse(const char* what) {
    std::fprintf(stderr, "RecordingLibrary: %s\n", what);
    std::abort();
}

}  // namespace

RecordingLibrary::RecordingLibrary() {
    RecordingLibrary* none = nullptr;
    if (!active.compare_exchange_strong(none, this)) {
        Misuse("a second fake library while one is in place");
    }
    entries_ = {&GetDevices,        &QueryDeviceInfo, &CloseDevice, &ClearDevices,
                &ReloadDeviceLinks, &VendorWrite,     &VendorRead};
}

RecordingLibrary::~RecordingLibrary() {
    active = nullptr;
}

RecordingLibrary& RecordingLibrary::Active() {
    RecordingLibrary* lib = active;
    if (lib == nullptr) {
        Misuse("an entry was called with no fake library in place");
    }
    return *lib;
}

std::vector<DeviceCall> RecordingLibrary::calls(const CallMatch& match) const {
    const std::lock_guard lock(mutex_);
    std::vector<DeviceCall> picked;
    for (const DeviceCall& call : calls_) {
        if (!match || match(call)) {
            picked.push_back(call);
        }
    }
    return picked;
}

void RecordingLibrary::ForgetCalls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingLibrary::Answer(const CallMatch& match, uint32_t code) {
    const std::lock_guard lock(mutex_);
    rules_.push_back({match, 0, 0, code, false});
}

void RecordingLibrary::FailCall(size_t n, uint32_t code, const CallMatch& match) {
    const std::lock_guard lock(mutex_);
    rules_.push_back({match, n, 0, code, false});
}

void RecordingLibrary::ThrowAtCall(size_t n, const CallMatch& match) {
    const std::lock_guard lock(mutex_);
    rules_.push_back({match, n, 0, 0, true});
}

void RecordingLibrary::SetDevices(uint32_t mask) {
    const std::lock_guard lock(mutex_);
    boards_.SetDevices(mask);
}

void RecordingLibrary::SetProductId(uint32_t device, uint32_t productId) {
    const std::lock_guard lock(mutex_);
    boards_.SetProductId(device, productId);
}

void RecordingLibrary::SetReply(std::string bytes) {
    const std::lock_guard lock(mutex_);
    boards_.SetReply(std::move(bytes));
}

void RecordingLibrary::CorruptAt(uint16_t address) {
    const std::lock_guard lock(mutex_);
    boards_.CorruptAt(address);
}

void RecordingLibrary::ShortenReadsTo(uint32_t bytes) {
    const std::lock_guard lock(mutex_);
    boards_.ShortenReadsTo(bytes);
}

void RecordingLibrary::RenumerateAs(uint32_t productId, int listings) {
    const std::lock_guard lock(mutex_);
    boards_.RenumerateAs(productId, listings);
}

bool RecordingLibrary::CpuHeld(uint32_t device) const {
    const std::lock_guard lock(mutex_);
    return boards_.CpuHeld(device);
}

uint8_t RecordingLibrary::Peek(uint32_t device, uint16_t address) const {
    const std::lock_guard lock(mutex_);
    return boards_.Peek(device, address);
}

void RecordingLibrary::Hold(bool held) {
    {
        const std::lock_guard lock(mutex_);
        held_ = held;
    }
    released_.notify_all();
}

void RecordingLibrary::OnCall(std::function<void(const DeviceCall&)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

uint32_t RecordingLibrary::Take(const DeviceCall& call,
                                const std::function<void(BoardModel&)>& effect) {
    std::unique_lock lock(mutex_);
    calls_.push_back(call);
    const Outcome outcome = Settle(call);
    const std::function<void(const DeviceCall&)> hook = hook_;
    lock.unlock();
    if (hook) {
        hook(call);
    }
    lock.lock();
    released_.wait(lock, [this] { return !held_; });
    if (outcome.raise) {
        throw std::runtime_error("the device library raised");
    }
    if (outcome.code == 0 && effect) {
        effect(boards_);
    }
    return outcome.code;
}

RecordingLibrary::Outcome RecordingLibrary::Settle(const DeviceCall& call) {
    Outcome outcome;
    for (Rule& rule : rules_) {
        if (rule.match && !rule.match(call)) {
            continue;
        }
        ++rule.seen;
        if (rule.nth != 0 && rule.seen != rule.nth) {
            continue;
        }
        if (rule.raise) {
            outcome.raise = true;
        } else {
            outcome.code = rule.code;
        }
    }
    return outcome;
}

uint32_t RecordingLibrary::GetDevices() {
    uint32_t mask = 0;
    const uint32_t code =
        Active().Take(EntryCall(Entry::GetDevices), [&](BoardModel& b) { mask = b.Listing(); });
    return code == 0 ? mask : 0;
}

uint32_t RecordingLibrary::QueryDeviceInfo(uint32_t device, uint32_t* productId, void*, void*,
                                           void*, void*) {
    return Active().Take(EntryCall(Entry::QueryDeviceInfo, device), [&](BoardModel& b) {
        if (productId != nullptr) {
            *productId = b.ProductId(device);
        }
    });
}

uint32_t RecordingLibrary::CloseDevice(uint32_t device) {
    return Active().Take(CloseCall(device));
}

uint32_t RecordingLibrary::ClearDevices() {
    return Active().Take(EntryCall(Entry::ClearDevices));
}

uint32_t RecordingLibrary::ReloadDeviceLinks() {
    return Active().Take(EntryCall(Entry::ReloadDeviceLinks));
}

uint32_t RecordingLibrary::VendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data) {
    DeviceCall call = VendorWriteCall(
        device, request, value, index,
        data != nullptr ? std::string_view(reinterpret_cast<const char*>(data), count) : "");
    call.count = count;
    call.nullData = data == nullptr && count > 0;
    return Active().Take(call, [&](BoardModel& b) { b.Write(device, request, value, call.bytes); });
}

uint32_t RecordingLibrary::VendorRead(uint32_t device, uint32_t request, uint32_t value,
                                      uint32_t index, uint32_t* count, uint8_t* buffer) {
    DeviceCall call = VendorReadCall(device, request, value, index, count != nullptr ? *count : 0);
    call.nullData = buffer == nullptr && call.count > 0;
    uint32_t received = 0;
    const uint32_t code = Active().Take(call, [&](BoardModel& b) {
        if (!call.nullData) {
            received = b.Read(device, request, value, std::span(buffer, call.count));
        }
    });
    if (count != nullptr) {
        *count = received;
    }
    return code;
}

}  // namespace quorvel::test
