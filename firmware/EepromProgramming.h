#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "EepromImage.h"
#include "EepromLoader.h"
#include "KelvorBinding.h"

// What the tools do to a board's EEPROM: each job loads the loader, waits for
// it, does its reads and writes through it and closes the device.
namespace quorvel {

// The most the loader addresses; an image is checked against the board's own
// EEPROM once the loader has said what it found.
inline constexpr size_t kMaxEepromBytes = 65536;

// The header a firmware image goes in with: the bare chip's IDs (DID 0), which
// the board shows until its firmware re-enumerates.
EepromHeader FirmwareHeader(uint32_t config = 0);

enum class EepromStage { Loading, Writing, Verifying, Reading };

// The stage, and bytes done of total within it (0 of 0 while loading).
using EepromProgress = std::function<void(EepromStage stage, size_t done, size_t total)>;

struct EepromOutcome {
    uint32_t code = 0;
    std::string problem;  // what more there is to say than the code
    std::optional<LoaderInfo> loader;
    size_t written = 0;              // bytes known written to the EEPROM
    std::optional<size_t> mismatch;  // EEPROM_MISMATCH: the first differing address
    ByteString bytes;                // what was read
};

// One line for the user: the code and its text, then the problem. Empty on success.
std::string EepromReason(const EepromOutcome& outcome);

// Writes image and reads all of it back: the first byte is blanked (FF)
// first, then the rest is written from address 1, then the first byte, so that
// a write cut off anywhere leaves a board that boots the old image or bare.
// Nothing is written when the loader does not answer, the board has no EEPROM
// or the image is larger than it. Success only when every byte read back as
// written.
EepromOutcome WriteEepromImage(const TKelvorBinding& lib, uint32_t device, const ByteString& image,
                               const EepromProgress& progress = {});
// The first `count` bytes; with none, the whole EEPROM.
EepromOutcome ReadEepromBytes(const TKelvorBinding& lib, uint32_t device,
                              std::optional<size_t> count, const EepromProgress& progress = {});
// Blanks the header, so that the chip boots bare: eight FF bytes at 0, verified.
EepromOutcome EraseEeprom(const TKelvorBinding& lib, uint32_t device,
                          const EepromProgress& progress = {});

}  // namespace quorvel
