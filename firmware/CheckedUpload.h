#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <kelvor.h>

namespace quorvel {

struct UploadOptions {
    // Join adjacent records into requests of up to 4096 bytes.
    bool merge = false;
    // Read the written RAM back before the release and compare it.
    bool verify = false;
};

// The first byte that read back otherwise than it was written.
struct VerifyMismatch {
    uint16_t address = 0;
    uint8_t expected = 0;
    std::optional<uint8_t> actual;  // none when the board sent fewer bytes
};

// UploadFirmwareFile with options; the same checks, sequence and codes. With
// verify, after the records every written range is read back with request 0xA0
// in requests of up to 4096 bytes, before the release. A failed read gives its
// code and a difference KELVOR_ERROR_VERIFY_MISMATCH (mismatch filled in); both
// leave the 8051 in reset and close the device. 127, with nothing sent, when
// verify is asked for and the library cannot read.
uint32_t UploadFirmwareFileChecked(const KelvorEntries& lib, uint32_t device,
                                   const std::string& fileName, const UploadOptions& options,
                                   VerifyMismatch* mismatch = nullptr);

}  // namespace quorvel
