#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Fx2Time.h"

namespace fx2 {

// A 24-series serial EEPROM as an I2C target: an address counter set by one or
// two address bytes, sequential reads, page writes that go in at STOP and then a
// write cycle during which the chip does not acknowledge its address.
class Eeprom24 {
public:
    struct Kind {
        uint8_t address;        // 7-bit I2C address
        unsigned addressBytes;  // 1 or 2
        size_t size;
        size_t page;
        bool operator==(const Kind&) const = default;
    };
    // What the FX2 boots from: a 24LC128 strapped to 0x51, and a 24C02 at 0x50.
    static constexpr Kind k24LC128{0x51, 2, 16384, 64};
    static constexpr Kind k24C02{0x50, 1, 256, 8};
    static constexpr uint64_t kWriteCycleTicks = 5 * kTicksPerMs;

    // contents fill the EEPROM from address 0, the rest reads FF (erased);
    // longer contents are cut at the EEPROM's size.
    Eeprom24(Kind kind, std::vector<uint8_t> contents);

    // The EEPROMs of a board after a power cycle: the bytes they hold, with no
    // transfer or write cycle under way (the new board's time starts at 0).
    static std::vector<Eeprom24> PoweredUp(const std::vector<Eeprom24>& chips);

    const Kind& Type() const { return kind_; }
    const std::vector<uint8_t>& Contents() const { return memory_; }

    // A START addressed to this chip: false (no acknowledge) while the write
    // cycle runs. A write that was not ended by STOP is dropped.
    bool Select(bool read, uint64_t now);
    // A byte written after the address; true when acknowledged.
    bool Write(uint8_t byte);
    // The byte at the address counter, which then moves on (wrapping at the end).
    uint8_t Read();
    // STOP: a page write's bytes go in and the write cycle starts.
    void Stop(uint64_t now);

    // One line of the board's state file, and back.
    std::string Save() const;
    static std::optional<Eeprom24> Load(std::string_view line);

private:
    enum class Phase : uint8_t { Idle, AddressHigh, AddressLow, Data, Reading };

    size_t Mask() const { return kind_.size - 1; }

    Kind kind_;
    std::vector<uint8_t> memory_;
    Phase phase_ = Phase::Idle;
    size_t counter_ = 0;
    uint64_t busyUntil_ = 0;
    // Bytes of the page write in progress, by offset in the page; -1 for none.
    std::vector<int16_t> page_;
};

}  // namespace fx2
