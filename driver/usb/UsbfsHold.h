#pragma once

#include <cstdint>

namespace kelvor {

// This process's hold on a board: an exclusive advisory flock on the board's
// usbfs node (/dev/bus/usb/BBB/DDD) through a descriptor of its own beside
// libusb's. Every program that opens the node can see it; no kernel driver is
// detached and no interface claimed. The kernel drops it when the process ends.
class UsbfsHold {
public:
    UsbfsHold() = default;
    ~UsbfsHold();
    UsbfsHold(UsbfsHold&& other) noexcept;
    UsbfsHold(const UsbfsHold&) = delete;
    UsbfsHold& operator=(const UsbfsHold&) = delete;
    UsbfsHold& operator=(UsbfsHold&&) = delete;

    // 0 once held (at once when already), 170 when another process holds the
    // board, else the system code of the failure.
    uint32_t Take(uint8_t bus, uint8_t address);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kelvor
