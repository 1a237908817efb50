#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Checks and converts an Intel HEX image, as read from its file, into its data
// records in file order. The text ends at its first zero byte, is trimmed and
// uppercased, then every line must be a well-formed record, data must lie in
// the board's RAM and the last line must be the end of file record. False, with
// records emptied and the first problem filled in, when the image is rejected.
bool ConvertHexImage(std::string_view text, std::vector<FirmwareRecord>& records,
                     HexProblem* problem = nullptr);

// "line N: reason", or the bare reason for the whole file.
std::string HexProblemText(const HexProblem& problem);

// Loads an Intel HEX file into a board's RAM: hold the 8051 in reset, one
// request per record, release, close. 0; 13 when the image is rejected (nothing
// sent); 1359 when something raised; 127 when the library lacks an entry it
// needs (nothing sent); else the library's code of the first failed request:
// a refused reset leaves the device alone, a later failure sends nothing more
// but the close.
uint32_t UploadFirmwareFile(const KelvorEntries& lib, uint32_t device, const std::string& fileName);

}  // namespace quorvel
