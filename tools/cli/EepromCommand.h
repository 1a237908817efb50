#pragma once

#include <cstddef>
#include <cstdint>

#include "CliReport.h"
#include "KelvorBinding.h"
#include "Utils.h"

namespace CLI {
class App;
}

// quorvel-cli eeprom write | read | show | erase: the board's EEPROM through the
// loader, on the board named with --device or --port, by default the lowest
// present. With --json each gives one "eeprom" line.
namespace quorvel {

class CliSession;

void AddEepromCommand(CLI::App& app, CliSession& session);

// Writes the image and verifies it: "EEPROM Success" and what was written on
// out, or "EEPROM Failure" there and the reason on err (exit 1).
int EepromWriteCommand(const TKelvorBinding& lib, uint32_t device, const ByteString& image,
                       const CliOutput& output);
// The bytes, 16 to a line after their address.
int EepromReadCommand(const TKelvorBinding& lib, uint32_t device, size_t count,
                      const CliOutput& output);
// What the EEPROM holds, and where the loader found it.
int EepromShowCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output);
// Blanks the header, so that the board boots bare.
int EepromEraseCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output);

}  // namespace quorvel
