#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

// The boards behind a fake device library, as small as the tests need them:
// which indices are present and under which product ID, and per board the
// memory that request 0xA0 writes and reads, with CPUCS bit 0 as the 8051's
// reset. Every board starts held in reset with its memory cleared. Not
// thread-safe: the library serialises.
class BoardModel {
public:
    // What GetDevices answers. A board that re-enumerates is left out meanwhile.
    uint32_t Listing();
    void SetDevices(uint32_t mask) { mask_ = mask; }
    // 0 for a board the test named no product ID for.
    uint32_t ProductId(uint32_t device) const;
    void SetProductId(uint32_t device, uint32_t productId) { productIds_[device] = productId; }

    // A request with an OUT data stage; only 0xA0 reaches the memory.
    void Write(uint32_t device, uint32_t request, uint32_t value, std::string_view bytes);
    // A request with an IN data stage into buffer; returns the bytes received.
    uint32_t Read(uint32_t device, uint32_t request, uint32_t value, std::span<uint8_t> buffer);

    bool CpuHeld(uint32_t device) const;
    uint8_t Peek(uint32_t device, uint16_t address) const;

    // Every read, whatever its request, answers these bytes (cut to the
    // buffer) instead of the memory.
    void SetReply(std::string bytes) { reply_ = std::move(bytes); }
    // Every write to the address stores the byte inverted.
    void CorruptAt(uint16_t address) { corruptAt_ = address; }
    // Reads send at most this many bytes.
    void ShortenReadsTo(uint32_t bytes) { readLimit_ = bytes; }
    // Once its reset is released a board leaves the listing for the next
    // `listings` GetDevices and comes back as productId.
    void RenumerateAs(uint32_t productId, int listings) { renumeration_ = {productId, listings}; }

private:
    struct Board {
        std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
        bool cpuHeld = true;
        int awayFor = 0;  // listings
    };
    struct Renumeration {
        uint32_t productId;
        int listings;
    };

    const Board* Find(uint32_t device) const;

    uint32_t mask_ = 0;
    std::map<uint32_t, uint32_t> productIds_;
    std::map<uint32_t, Board> boards_;
    std::optional<std::string> reply_;
    std::optional<uint16_t> corruptAt_;
    std::optional<uint32_t> readLimit_;
    std::optional<Renumeration> renumeration_;
};

}  // namespace quorvel::test
