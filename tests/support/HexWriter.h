#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "FirmwareDownload.h"

namespace quorvel {
// "0010: 01 02" in test failures.
void PrintTo(const FirmwareRecord& record, std::ostream* os);
}  // namespace quorvel

namespace quorvel::test {

// One Intel HEX data record line with its checksum, without a line break.
std::string HexDataLine(const FirmwareRecord& record);
// The records as data lines in the given order, then the end record.
std::string HexImageText(const std::vector<FirmwareRecord>& records);
// n bytes counting up from first, wrapping at 256.
ByteString CountingBytes(size_t n, uint8_t first);
// An image with runs longer than one 4096-byte request, gaps, a record that goes
// back over earlier bytes and the top of main RAM.
std::vector<FirmwareRecord> GapsAndOutOfOrderImage();

}  // namespace quorvel::test
