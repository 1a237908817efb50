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

}  // namespace quorvel
