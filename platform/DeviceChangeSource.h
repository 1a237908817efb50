#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The device-change codes a window receives with a device-change broadcast.
enum DeviceChangeCode : uint32_t {
    DBT_DEVNODES_CHANGED = 0x0007,
    DBT_DEVICEARRIVAL = 0x8000,
    DBT_DEVICEREMOVECOMPLETE = 0x8004,
};

// A udev action ("add", "remove", "bind", ...) as a device-change code.
DeviceChangeCode DeviceChangeCodeForAction(std::string_view action);

// The system's USB device events, read one at a time when the descriptor
// becomes readable. Opening fails quietly: the source is then closed and
// FailureText says why.
class DeviceChangeSource {
public:
    DeviceChangeSource();
    ~DeviceChangeSource();
    DeviceChangeSource(const DeviceChangeSource&) = delete;
    DeviceChangeSource& operator=(const DeviceChangeSource&) = delete;

    bool IsOpen() const { return monitor_ != nullptr; }
    const std::string& FailureText() const { return failure_; }
    // Pollable, non-blocking; -1 when closed.
    int Descriptor() const;
    // The next pending event as a device-change code; nothing when none is pending.
    std::optional<DeviceChangeCode> ReadEvent();

private:
    // What the system gives to listen to its events.
    struct Monitor;

    std::unique_ptr<Monitor> monitor_;
    std::string failure_;
};

}  // namespace quorvel
