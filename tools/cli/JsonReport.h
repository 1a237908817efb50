#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "BoardIdentity.h"
#include "EepromProgramming.h"
#include "FirmwareDownload.h"
#include "MultiUpload.h"

namespace quorvel {

// quorvel-cli --json: one object per line, its kind in "type". The field names
// are listed in the man page and kept stable.

// Writes object as one line; text that is not UTF-8 is replaced, never refused.
void PrintJsonLine(std::ostream& out, const nlohmann::json& object);

// Bytes as an array of numbers.
nlohmann::json BytesJson(std::string_view bytes);

// {"code": N, "text": "..."}: a device library code and its text.
nlohmann::json CodeJson(uint32_t code);

// "type" with "device", "port", "vendorId", "productId" and "serial".
nlohmann::json BoardJson(const char* type, uint32_t device, const BoardIdentity& board);

// "type": "upload", one board's result.
nlohmann::json UploadJson(const BoardUpload& upload);

// "type": "file", a firmware file that failed its checks.
nlohmann::json FileJson(const std::string& file, const UploadOutcome& outcome);

// "type": "eeprom", an eeprom command's outcome: "command", "device",
// "result", "code", "text", "reason", "written", "eeprom" (where the loader
// found it, null when it did not answer); read adds "bytes", show "image".
nlohmann::json EepromJson(const std::string& command, uint32_t device,
                          const EepromOutcome& outcome);

// "type": "error": a failure before any board was asked, with its exit status;
// code and text are null for an input error.
nlohmann::json ErrorJson(int status, uint32_t code, const std::string& message);

}  // namespace quorvel
