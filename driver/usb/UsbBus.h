#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "BoardIndexTable.h"
#include "PortPath.h"
#include "RenumerationWatch.h"
#include "UsbfsHold.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace kelvor {

// The boards on the USB buses, found with libusb, by device index. Not
// thread-safe; the caller serialises access.
class UsbBus {
public:
    // Every vendor request gives up after this long.
    static constexpr unsigned kTimeoutMs = 1000;

    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Looks at the bus again and returns the mask of present indices.
    uint32_t Scan();
    // Closes every handle and forgets the boards.
    void Forget();
    uint32_t ProductId(unsigned index, uint32_t* productId);
    void Close(unsigned index);
    uint32_t Write(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                   std::span<const uint8_t> data);
    uint32_t Read(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                  std::span<uint8_t> buffer, size_t* received);

private:
    // One board: a reference to its libusb device and, once used, this process's
    // hold on it and an open handle.
    class Board {
    public:
        Board(libusb_device* device, uint8_t address, uint16_t product);
        ~Board();
        Board(Board&& other) noexcept;
        Board(const Board&) = delete;
        Board& operator=(const Board&) = delete;
        Board& operator=(Board&&) = delete;

        libusb_device* Device() const { return device_; }
        uint8_t Address() const { return address_; }
        uint16_t Product() const { return product_; }
        // The held board's open handle, or a system error code (170 when another
        // process holds the board).
        uint32_t Open(libusb_device_handle** handle);
        // Closes the handle and lets go of the board.
        void CloseHandle();

    private:
        libusb_device* device_;
        uint8_t address_;
        uint16_t product_;
        UsbfsHold hold_;
        libusb_device_handle* handle_ = nullptr;
    };

    std::pair<const PortPath*, Board*> BoardAt(unsigned index);
    uint32_t Transfer(unsigned index, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t windex, uint8_t* data, uint16_t length, int* transferred);

    libusb_context* context_ = nullptr;
    std::map<PortPath, Board> boards_;
    BoardIndexTable table_;
    RenumerationWatch watch_;
};

}  // namespace kelvor
