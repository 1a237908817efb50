#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include <kelvor.h>

#include "CallFaults.h"

namespace quorvel::test {

// One call into the device library as the download made it.
struct LibraryCall {
    enum class Entry { Write, Close };
    Entry entry = Entry::Write;
    uint32_t device = 0;
    uint32_t request = 0;
    uint32_t value = 0;
    uint32_t index = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
    bool nullData = false;
    bool operator==(const LibraryCall&) const = default;
};

void PrintTo(const LibraryCall& call, std::ostream* os);

// A firmware-load write (request 0xA0, index 0) and a close, as expected.
LibraryCall RamWrite(uint32_t device, uint32_t address, std::string_view bytes);
LibraryCall HoldInReset(uint32_t device);
LibraryCall ReleaseReset(uint32_t device);
LibraryCall Close(uint32_t device);

// Entry points that record every call and succeed unless told otherwise. One
// instance at a time is active: the entries reach it through a static pointer.
class RecordingLibrary : public CallFaults {
public:
    RecordingLibrary();
    ~RecordingLibrary();
    RecordingLibrary(const RecordingLibrary&) = delete;
    RecordingLibrary& operator=(const RecordingLibrary&) = delete;

    const KelvorEntries& entries() const { return entries_; }
    KelvorEntries& entries() { return entries_; }
    const std::vector<LibraryCall>& calls() const { return calls_; }

private:
    static uint32_t Write(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                          uint32_t count, const uint8_t* data);
    static uint32_t CloseDevice(uint32_t device);
    uint32_t Record(LibraryCall call);

    static RecordingLibrary* active_;
    KelvorEntries entries_{};
    std::vector<LibraryCall> calls_;
};

}  // namespace quorvel::test
