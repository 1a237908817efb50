#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "EepromProgramming.h"
#include "KelvorBinding.h"

// quorvel-cli eeprom write | read | show | erase: the board's EEPROM through the
// loader. The board is always named with --device.
namespace quorvel {

// What `eeprom write` was given: --c0 VID PID [--did DID] or --c2 FILE, and --config.
struct EepromWriteArguments {
    std::vector<std::string> c0;  // VID PID, hexadecimal
    std::optional<std::string> did;
    std::optional<std::string> c2;
    std::optional<std::string> config;
};

// The C0 header from the typed IDs. Raises Error naming the field that does not
// parse or is out of range.
ByteString C0ImageFromArguments(const EepromWriteArguments& args);
// The C2 header's config byte (0 when none was typed). Raises Error.
uint32_t ConfigFromArguments(const EepromWriteArguments& args);
// COUNT for `eeprom read`: 1 to kMaxEepromBytes, decimal or hexadecimal after
// "0x" or "$". Raises Error.
size_t ReadEepromCount(const std::string& text);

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
