#pragma once

#include <cstdint>
#include <string_view>

#include "Fx2Protocol.h"

#include "KelvorBinding.h"
#include "Utils.h"

namespace quorvel {

// The firmware-load request's setup for an address in the board's memory.
inline VendorSetup RamSetup(uint16_t address) {
    return VendorSetup{fx2::REQ_RAM, address, 0};
}

// One firmware-load request writing bytes to the board's RAM at address.
inline uint32_t WriteRam(const TKelvorBinding& lib, uint32_t device, uint16_t address,
                         std::string_view bytes) {
    return lib.VendorWrite(device, RamSetup(address), AsBytes(bytes));
}

// Holds the 8051 in reset, or lets it run, through CPUCS.
inline uint32_t SetReset(const TKelvorBinding& lib, uint32_t device, bool hold) {
    const char cpucs = hold ? static_cast<char>(fx2::CPUCS_8051RES) : '\0';
    return WriteRam(lib, device, fx2::REG_CPUCS, std::string_view(&cpucs, 1));
}

}  // namespace quorvel
