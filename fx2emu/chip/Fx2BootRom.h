#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Eeprom24.h"

namespace fx2 {

// What the chip's boot ROM finds on the I2C bus at power-up.
struct BootLoad {
    struct Record {
        uint16_t address = 0;
        std::vector<uint8_t> data;
    };
    // From a C0 or C2 header: the IDs the chip enumerates with.
    std::optional<uint16_t> vendor, product, device;
    uint8_t config = 0;
    // C2: the records to load, in order, up to the one marked last (which
    // writes CPUCS on a good image).
    std::vector<Record> records;
    // I2CS.ID: which kind of EEPROM answered (0 when none).
    uint8_t idBits = 0;
};

inline constexpr uint8_t kBootConfig400kHz = 0x01;
inline constexpr uint8_t kBootConfigDiscon = 0x40;

// The EEPROM at 0x50 (one-byte addresses) is read when it answers, else the
// one at 0x51 (two-byte addresses).
BootLoad ReadBootEeprom(const std::vector<Eeprom24>& targets);

}  // namespace fx2
