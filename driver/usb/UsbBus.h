#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <kelvor.h>

#include "BoardIndexTable.h"
#include "EndpointMap.h"
#include "PortPath.h"
#include "RenumerationWatch.h"
#include "UsbfsHold.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_device_descriptor;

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
    // Port path, IDs and serial number string (read once, when the board has one).
    uint32_t Details(unsigned index, KelvorDeviceDetails* details);
    void Close(unsigned index);
    uint32_t Write(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                   std::span<const uint8_t> data);
    uint32_t Read(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                  std::span<uint8_t> buffer, size_t* received);
    // A bulk or interrupt transfer on the endpoint at this address, IN when bit
    // 7 is set; *done is the bytes moved, whatever the result.
    uint32_t EndpointTransfer(unsigned index, uint8_t address, std::span<uint8_t> data,
                              unsigned timeoutMs, size_t* done);
    uint32_t SelectInterface(unsigned index, uint8_t interfaceNumber, uint8_t alternate);
    uint32_t ReadDescriptor(unsigned index, uint8_t type, uint8_t descriptorIndex,
                            uint16_t language, std::span<uint8_t> buffer, size_t* received);

private:
    // One board: a reference to its libusb device and, once used, this process's
    // hold on it and an open handle.
    class Board {
    public:
        Board(libusb_device* device, uint8_t address, const libusb_device_descriptor& descriptor);
        ~Board();
        Board(Board&& other) noexcept;
        Board(const Board&) = delete;
        Board& operator=(const Board&) = delete;
        Board& operator=(Board&&) = delete;

        libusb_device* Device() const { return device_; }
        uint8_t Address() const { return address_; }
        uint16_t Vendor() const { return vendor_; }
        uint16_t Product() const { return product_; }
        // Empty when the board has no serial number string or does not give it.
        const std::string& Serial();
        // The held board's open handle, or a system error code (170 when another
        // process holds the board).
        uint32_t Open(libusb_device_handle** handle);
        // Takes the hold without opening a handle.
        uint32_t Hold();
        bool Held() const { return hold_.Held(); }
        // Claims an interface of the open handle once, until the handle closes;
        // refuses one a kernel driver holds (KELVOR_ERROR_KERNEL_DRIVER, with
        // the text naming the driver).
        uint32_t Claim(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber);
        // The alternate settings this process selected; a new board uses 0 everywhere.
        AlternateSettings& Alternates() { return alternates_; }
        // Closes the handle and lets go of the board.
        void CloseHandle();
        // Closes the handle of a board that left the bus; the hold stays, to be
        // carried to the board that comes back.
        void DropHandle();

    private:
        libusb_device* device_;
        uint8_t address_;
        uint16_t vendor_;
        uint16_t product_;
        uint8_t serialIndex_;
        std::optional<std::string> serial_;
        UsbfsHold hold_;
        libusb_device_handle* handle_ = nullptr;
        std::set<uint8_t> claimed_;
        AlternateSettings alternates_;
    };

    std::pair<const PortPath*, Board*> BoardAt(unsigned index);
    // The present board's open handle, held; a system code when there is none.
    uint32_t OpenBoard(unsigned index, const PortPath** port, Board** board,
                       libusb_device_handle** handle);
    uint32_t Transfer(unsigned index, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t windex, uint8_t* data, uint16_t length, int* transferred);

    libusb_context* context_ = nullptr;
    std::map<PortPath, Board> boards_;
    // Ports whose held board left the bus, with the index it had: the board that
    // comes back there is held at once, until the close of that index.
    std::map<PortPath, unsigned> carried_;
    BoardIndexTable table_;
    RenumerationWatch watch_;
};

}  // namespace kelvor
