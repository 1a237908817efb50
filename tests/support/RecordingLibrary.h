#pragma once

#include <kelvor.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "DeviceCall.h"

namespace quorvel::test {

// A fake device library: its entries record every call, then answer from the
// test's script (codes for some calls, a reply for reads) and from a small
// model of the boards (BoardModel). Any thread may call the entries. One
// instance at a time: the entries reach it through a static pointer.
//
// A call is recorded, then runs the OnCall hook, waits while the library is
// held, and answers: it raises when a ThrowAtCall says so, returns the code
// the script gives it, and only with 0 reaches the boards (a failed read
// receives nothing).
class RecordingLibrary {
public:
    RecordingLibrary();
    ~RecordingLibrary();
    RecordingLibrary(const RecordingLibrary&) = delete;
    RecordingLibrary& operator=(const RecordingLibrary&) = delete;

    // Every entry is there; set one to nullptr to leave it absent.
    KelvorEntries& entries() { return entries_; }
    const KelvorEntries& entries() const { return entries_; }

    // The calls so far, in order; with a match, only those.
    std::vector<DeviceCall> calls(const CallMatch& match = {}) const;
    void ForgetCalls();

    // The script. Every call that matches answers code; a later rule wins
    // over an earlier one.
    void Answer(const CallMatch& match, uint32_t code);
    // The n-th call (counting from 1, among those that match) answers code.
    void FailCall(size_t n, uint32_t code, const CallMatch& match = {});
    // The n-th call (counting as above) raises once recorded.
    void ThrowAtCall(size_t n, const CallMatch& match = {});

    // The boards; see BoardModel.
    void SetDevices(uint32_t mask);
    void SetProductId(uint32_t device, uint32_t productId);
    void SetReply(std::string bytes);
    void CorruptAt(uint16_t address);
    void ShortenReadsTo(uint32_t bytes);
    void RenumerateAs(uint32_t productId, int listings);
    bool CpuHeld(uint32_t device) const;
    uint8_t Peek(uint32_t device, uint16_t address) const;

    // While held, calls wait in the library before they answer, as on a board
    // that is slow to answer.
    void Hold(bool held);
    // Runs in the calling thread once a call is recorded, without the
    // library's lock: it may block, wait for other callers or log.
    void OnCall(std::function<void(const DeviceCall&)> hook);

private:
    struct Rule {
        CallMatch match;  // empty: every call
        size_t nth = 0;   // 0: every matching call
        size_t seen = 0;
        uint32_t code = 0;
        bool raise = false;
    };
    struct Outcome {
        uint32_t code = 0;
        bool raise = false;
    };

    static RecordingLibrary& Active();
    static uint32_t GetDevices();
    static uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void*, void*, void*,
                                    void*);
    static uint32_t CloseDevice(uint32_t device);
    static uint32_t ClearDevices();
    static uint32_t ReloadDeviceLinks();
    static uint32_t VendorWrite(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                                uint32_t count, const uint8_t* data);
    static uint32_t VendorRead(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                               uint32_t* count, uint8_t* buffer);

    // Records the call and answers it as the class comment says; effect
    // reaches the boards.
    uint32_t Take(const DeviceCall& call, const std::function<void(BoardModel&)>& effect = {});
    Outcome Settle(const DeviceCall& call);

    KelvorEntries entries_{};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<DeviceCall> calls_;
    std::vector<Rule> rules_;
    BoardModel boards_;
    bool held_ = false;
    std::function<void(const DeviceCall&)> hook_;
};

}  // namespace quorvel::test
