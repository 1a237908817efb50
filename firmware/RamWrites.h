#pragma once

#include <cstdint>
#include <string_view>

#include <fx2/Fx2Protocol.h>
#include <kelvor.h>

namespace quorvel {

// One firmware-load request writing bytes to the board's RAM at address.
inline uint32_t WriteRam(const KelvorEntries& lib, uint32_t device, uint16_t address,
                         std::string_view bytes) {
    // data() is never null, so an empty record still passes a buffer.
    return lib.GenericVendorWrite(device, fx2::REQ_RAM, address, 0,
                                  static_cast<uint32_t>(bytes.size()),
                                  reinterpret_cast<const uint8_t*>(bytes.data()));
}

// Holds the 8051 in reset, or lets it run, through CPUCS.
inline uint32_t SetReset(const KelvorEntries& lib, uint32_t device, bool hold) {
    const char cpucs = hold ? static_cast<char>(fx2::CPUCS_8051RES) : '\0';
    return WriteRam(lib, device, fx2::REG_CPUCS, std::string_view(&cpucs, 1));
}

}  // namespace quorvel
