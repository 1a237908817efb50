#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "BoardIndexTable.h"
#include "PortPath.h"
#include "RenumerationWatch.h"

namespace kelvor {

// The boards on the USB buses, found in sysfs, by device index. Not
// thread-safe; the caller serialises access.
class UsbBus {
public:
    // Every vendor request gives up after this long.
    static constexpr unsigned kTimeoutMs = 1000;
    // usbfs on Linux carries at most one page of data in a control transfer; a
    // longer request is refused (87) rather than split or cut.
    static constexpr size_t kMaxControlData = 4096;

    UsbBus() = default;
    ~UsbBus() = default;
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
    // One board: where its usbfs node is and, once used, the node open.
    class Board {
    public:
        Board(uint8_t bus, uint8_t address, uint16_t product);
        ~Board();
        Board(Board&& other) noexcept;
        Board(const Board&) = delete;
        Board& operator=(const Board&) = delete;
        Board& operator=(Board&&) = delete;

        uint8_t Address() const { return address_; }
        uint16_t Product() const { return product_; }
        // The open node's descriptor, or a system error code.
        uint32_t Open(int* fd);
        void CloseHandle();

    private:
        uint8_t bus_;
        uint8_t address_;
        uint16_t product_;
        int fd_ = -1;
    };

    std::pair<const PortPath*, Board*> BoardAt(unsigned index);
    uint32_t Transfer(unsigned index, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t windex, uint8_t* data, uint16_t length, int* transferred);

    std::map<PortPath, Board> boards_;
    BoardIndexTable table_;
    RenumerationWatch watch_;
};

}  // namespace kelvor
