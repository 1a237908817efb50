#pragma once

#include <cstdint>

// What an FX2/FX2LP shows over USB before any firmware runs.
namespace fx2 {

// Firmware load: OUT writes and IN reads on-chip memory; wValue is the address.
inline constexpr uint8_t REQ_RAM = 0xA0;
// CPU control and status; bit 0 holds the 8051 in reset.
inline constexpr uint16_t REG_CPUCS = 0xE600;
inline constexpr uint8_t CPUCS_8051RES = 0x01;

// Memory the loader can write: program/data RAM and the scratch RAM block.
struct RamRegion {
    uint16_t first;
    uint16_t last;
};
inline constexpr RamRegion MAIN_RAM{0x0000, 0x3FFF};
inline constexpr RamRegion SCRATCH_RAM{0xE000, 0xE1FF};
inline constexpr RamRegion RAM_REGIONS[] = {MAIN_RAM, SCRATCH_RAM};

// A bare FX2 without EEPROM enumerates with these IDs.
inline constexpr uint16_t BARE_VENDOR_ID = 0x04B4;
inline constexpr uint16_t BARE_PRODUCT_ID = 0x8613;

// The config byte of an EEPROM's C0 or C2 header, as the boot ROM reads it.
// Bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz after the header.
inline constexpr uint8_t BOOT_CONFIG_400KHZ = 0x01;
// Bit 6 (DISCON): the chip comes up off the bus (USBCS.DISCON set).
inline constexpr uint8_t BOOT_CONFIG_DISCON = 0x40;
// Bits 7 and 5..1 are reserved; the technical reference has them 0.
inline constexpr uint8_t BOOT_CONFIG_RESERVED = 0xBE;

// True when [address, address + length) lies in one RAM region.
constexpr bool InRam(uint32_t address, uint32_t length) {
    for (const RamRegion& r : RAM_REGIONS) {
        if (address >= r.first && address + length <= uint32_t{r.last} + 1u) {
            return true;
        }
    }
    return false;
}

}  // namespace fx2
