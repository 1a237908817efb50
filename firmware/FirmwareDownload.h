#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kelvor.h>

#include "Utils.h"

namespace quorvel {

// One data record of an Intel HEX image, converted: where it goes and its bytes.
struct FirmwareRecord {
    uint16_t address = 0;
    ByteString data;
    bool operator==(const FirmwareRecord&) const = default;
};

// Why an image was rejected: the 1-based line of the trimmed text (0 for the
// whole file) and a short reason.
struct HexProblem {
    unsigned line = 0;
    std::string reason;
};

// Reads the whole file, denying other writers while it reads; raises Error
// when it cannot be opened or yields fewer bytes than it held.
ByteString ReadWholeFile(const std::string& fileName);

// Checks and converts the text of an Intel HEX image into its data records, in
// file order. False with the first problem when the image is rejected.
bool ConvertHexImage(std::string_view text, std::vector<FirmwareRecord>& records,
                     HexProblem* problem = nullptr);

// Loads an Intel HEX file into a board's RAM: hold the 8051 in reset, one
// request per record, release. 0, 13 (rejected), 1359 (raised) or the library's
// code of the first failed request.
uint32_t UploadFirmwareFile(const KelvorEntries& lib, uint32_t device, const std::string& fileName);

}  // namespace quorvel
