#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <kelvor.h>

#include "CallFaults.h"

namespace quorvel::test {

// One call into the library: a write or read of request 0xA0 at an address, or a close.
struct BoardCall {
    enum class Entry { Write, Read, Close };
    Entry entry = Entry::Write;
    uint32_t device = 0;
    uint32_t request = 0;
    uint32_t address = 0;
    uint32_t index = 0;
    uint32_t count = 0;  // bytes sent, or the size of the read buffer
    std::string bytes;   // what a write sent
    bool operator==(const BoardCall&) const = default;
};

void PrintTo(const BoardCall& call, std::ostream* os);

BoardCall WriteCall(uint32_t device, uint32_t address, std::string bytes);
BoardCall ReadCall(uint32_t device, uint32_t address, uint32_t count);
BoardCall CloseCall(uint32_t device);
BoardCall HoldCall(uint32_t device);
BoardCall ReleaseCall(uint32_t device);

// A device library in front of one FX2's memory: writes of request 0xA0 store
// their bytes, reads return them, CPUCS bit 0 is the reset. Every call is
// recorded and succeeds unless told otherwise. One instance at a time.
class FakeBoardLibrary : public CallFaults {
public:
    FakeBoardLibrary();
    ~FakeBoardLibrary();
    FakeBoardLibrary(const FakeBoardLibrary&) = delete;
    FakeBoardLibrary& operator=(const FakeBoardLibrary&) = delete;

    KelvorEntries& entries() { return entries_; }
    const std::vector<BoardCall>& calls() const { return calls_; }
    bool CpuHeld() const { return cpuHeld_; }
    uint8_t Peek(uint16_t address) const { return memory_[address]; }

    // Every write to the address stores the byte inverted.
    void CorruptAt(uint16_t address) { corruptAt_ = address; }
    // Reads send at most this many bytes.
    void ShortenReadsTo(uint32_t bytes) { readLimit_ = bytes; }

private:
    static uint32_t Write(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                          uint32_t count, const uint8_t* data);
    static uint32_t Read(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                         uint32_t* count, uint8_t* buffer);
    static uint32_t Close(uint32_t device);
    // The code for the call just recorded.

    static FakeBoardLibrary* active_;
    KelvorEntries entries_{};
    std::vector<BoardCall> calls_;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(0x10000, 0);
    bool cpuHeld_ = true;
    std::optional<uint16_t> corruptAt_;
    std::optional<uint32_t> readLimit_;
};

}  // namespace quorvel::test
