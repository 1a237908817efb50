#pragma once

#include <array>
#include <cstdint>

#include "Cpu8051.h"

namespace fx2 {

// The core on its own: the code RAM and the 512-byte scratch RAM at
// 0xE000-0xE1FF, with no USB engine or I/O ports behind the other addresses.
class Cpu8051Standalone final : private Cpu8051Bus {
public:
    Cpu8051Standalone() : cpu_(*this, ram_) {}
    Cpu8051Standalone(const Cpu8051Standalone&) = delete;
    Cpu8051Standalone& operator=(const Cpu8051Standalone&) = delete;

    Cpu8051& Cpu() { return cpu_; }
    std::array<uint8_t, kCodeRamSize>& Ram() { return ram_; }
    std::array<uint8_t, size_t{SCRATCH_RAM.last} - SCRATCH_RAM.first + 1>& Scratch() {
        return scratch_;
    }

private:
    static constexpr uint16_t kScratch = SCRATCH_RAM.first;

    bool ReadXdata(uint16_t address, uint8_t& value) override {
        if (address < kScratch || address >= kScratch + scratch_.size()) {
            return false;
        }
        value = scratch_[address - kScratch];
        return true;
    }
    bool WriteXdata(uint16_t address, uint8_t value) override {
        if (address < kScratch || address >= kScratch + scratch_.size()) {
            return false;
        }
        scratch_[address - kScratch] = value;
        return true;
    }
    bool ReadSfr(uint8_t, uint8_t&) override { return false; }
    bool WriteSfr(uint8_t, uint8_t) override { return false; }

    std::array<uint8_t, kCodeRamSize> ram_{};
    std::array<uint8_t, size_t{SCRATCH_RAM.last} - SCRATCH_RAM.first + 1> scratch_{};
    Cpu8051 cpu_;
};

}  // namespace fx2
