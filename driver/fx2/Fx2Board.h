#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Fx2Protocol.h"

namespace fx2 {

struct UsbIds {
    uint16_t vendor = BARE_VENDOR_ID;
    uint16_t product = BARE_PRODUCT_ID;
    bool operator==(const UsbIds&) const = default;
};

// An FX2LP as the host sees it before its firmware runs: on-chip RAM reachable
// through REQ_RAM, CPUCS holding the 8051 in reset, every other request stalled.
// Not thread-safe; the owner serialises access.
class Fx2Board {
public:
    // A bare board: RAM cleared, 8051 held in reset.
    explicit Fx2Board(UsbIds ids = {});

    // Vendor OUT request; false means the device stalls it.
    bool VendorWrite(uint8_t request, uint16_t value, uint16_t index,
                     std::span<const uint8_t> data);
    // Vendor IN request into buffer; *received is what the device sent. False: stall.
    bool VendorRead(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> buffer,
                    size_t* received);

    bool CpuInReset() const { return inReset_; }
    UsbIds Ids() const { return ids_; }

    // Set once the 8051 leaves reset: the board drops off the bus and must come
    // back with these IDs. Taking it completes the re-enumeration.
    std::optional<UsbIds> TakeRenumeration();

    // Byte at a RAM address (0 outside RAM).
    uint8_t Peek(uint16_t address) const;

    // The board's whole state as text, for keeping it in a file.
    std::string Save() const;
    static std::optional<Fx2Board> Load(std::string_view saved);

private:
    static constexpr size_t kMainSize = size_t{MAIN_RAM.last} - MAIN_RAM.first + 1;
    static constexpr size_t kScratchSize = size_t{SCRATCH_RAM.last} - SCRATCH_RAM.first + 1;

    const uint8_t* Cell(uint32_t address) const;
    uint8_t* Cell(uint32_t address);
    void Release();
    UsbIds IdsFromDescriptor() const;

    UsbIds ids_;
    bool inReset_ = true;
    std::optional<UsbIds> renumeration_;
    std::array<uint8_t, kMainSize> main_{};
    std::array<uint8_t, kScratchSize> scratch_{};
};

}  // namespace fx2
