#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Utils.h"

// What the eeprom commands are given on the command line, read and checked
// before any library is loaded.
namespace quorvel {

enum class EepromKind;

// What `eeprom write` was given: --c0 VID PID [--did DID] or --c2 FILE, and
// --config with --force-config.
struct EepromWriteArguments {
    std::vector<std::string> c0;  // VID PID, hexadecimal
    std::optional<std::string> did;
    std::optional<std::string> c2;
    std::optional<std::string> config;
    bool forceConfig = false;
};

// The C0 header from the typed IDs. Raises Error naming the field that does not
// parse or is out of range.
ByteString C0ImageFromArguments(const EepromWriteArguments& args);
// The config byte for a header of this kind (0 when none was typed). Raises
// Error for one above FF, and, unless forced, for one that would keep the
// board off the bus or sets reserved bits (ConfigHazard).
uint32_t ConfigFromArguments(const EepromWriteArguments& args, EepromKind kind);
// COUNT for `eeprom read`: 1 to kMaxEepromBytes, decimal or hexadecimal after
// "0x" or "$". Raises Error.
size_t ReadEepromCount(const std::string& text);

}  // namespace quorvel
