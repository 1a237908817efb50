#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "KelvorBinding.h"
#include "loader_requests.h"

// Talking to the loader in fx2fw/loader: it is loaded into the board's RAM
// and carries the EEPROM's reads and writes over vendor requests.
namespace quorvel {

inline constexpr uint32_t kLoaderEepromRequest = LOADER_REQ_EEPROM;
inline constexpr uint32_t kLoaderMemoryRequest = LOADER_REQ_MEMORY;
inline constexpr uint32_t kLoaderIdentifyRequest = LOADER_REQ_IDENTIFY;
inline constexpr size_t kLoaderIdentifyBytes = LOADER_IDENTIFY_BYTES;
// How long a started loader has to answer; it is off the bus for 100 ms.
inline constexpr std::chrono::milliseconds kLoaderWait{5000};
// Bytes per write request: 8 pages of the two-byte parts, well inside the
// device library's one-second timeout at the slowest write cycle.
inline constexpr size_t kEepromWriteChunk = 256;
inline constexpr size_t kEepromReadChunk = 1024;

// What the loader says of itself and of the EEPROM it found.
struct LoaderInfo {
    uint8_t version = 0;
    unsigned addressBytes = 0;  // 1 or 2; 0 when no EEPROM answered
    uint8_t i2cAddress = 0;
    size_t pageBytes = 0;
    // 256 for one-byte addresses; for two-byte ones the 24LC128's 16 KB, which
    // the loader cannot measure.
    size_t eepromBytes = 0;
    bool operator==(const LoaderInfo&) const = default;
};

// The identify answer; none when it is not the loader's.
std::optional<LoaderInfo> ReadLoaderInfo(std::span<const uint8_t> answer);

// The loader's image, built into the program.
const std::vector<FirmwareRecord>& LoaderRecords();

// A step with the loader: the code, and what more there is to say.
struct LoaderStep {
    uint32_t code = 0;
    std::string problem;
};

// Loads the loader into RAM over 0xA0 and starts it, keeping the board held
// (the device library holds it again when it comes back re-enumerated).
LoaderStep LoadLoader(const TKelvorBinding& lib, uint32_t device);
// Asks until the loader answers identify or `wait` has passed (the board is
// away while it re-enumerates): NO_LOADER with the last answer otherwise, 170
// at once when another program holds the board, as it can then have changed
// what the board runs.
LoaderStep WaitForLoader(const TKelvorBinding& lib, uint32_t device, std::chrono::milliseconds wait,
                         LoaderInfo& info);

// Called after each request the loader answered: bytes done of total.
using EepromChunkProgress = std::function<void(size_t done, size_t total)>;

// EEPROM reads and writes from `address` in requests of the chunk sizes above,
// aligned to them.
// `done` counts the bytes of the requests the loader acknowledged, so after a
// failed write it is what is known to be written.
LoaderStep ReadEeprom(const TKelvorBinding& lib, uint32_t device, size_t address,
                      std::span<uint8_t> into, size_t& done,
                      const EepromChunkProgress& progress = {});
LoaderStep WriteEeprom(const TKelvorBinding& lib, uint32_t device, size_t address,
                       std::span<const uint8_t> bytes, size_t& done,
                       const EepromChunkProgress& progress = {});

}  // namespace quorvel
