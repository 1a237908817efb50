#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "FirmwareDownload.h"
#include "Utils.h"

// The images the FX2's boot ROM reads from its I2C EEPROM at power-up.
namespace quorvel {

inline constexpr uint8_t kEepromC0 = 0xC0;  // IDs only
inline constexpr uint8_t kEepromC2 = 0xC2;  // IDs and firmware
// Marker, ID and config bytes ahead of the C2 records.
inline constexpr size_t kEepromHeaderBytes = 8;
// A C2 record holds at most ten bits' worth of bytes.
inline constexpr size_t kMaxC2RecordBytes = 0x3FF;
// The 24LC128 most boards carry.
inline constexpr size_t kDefaultEepromBytes = 16384;

// The header fields, wide so that values given by the user can be checked.
struct EepromHeader {
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t device = 0;
    uint32_t config = 0;
    bool operator==(const EepromHeader&) const = default;
};

enum class EepromKind { Blank, C0, C2, Unknown };

// What each bit set in a config byte does, lowest first, one line each
// ("bit 0 (400KHZ): ..."); none for 00.
std::vector<std::string> ConfigBitMeanings(uint8_t config);

// Why a header of this kind should not carry this config byte: it would keep
// the board off the bus, or it sets bits the chip reserves. Empty when nothing
// speaks against it.
std::string ConfigHazard(EepromKind kind, uint8_t config);

// An image that cannot be built, or does not fit; the message says why.
class EepromImageError : public Error {
public:
    using Error::Error;
};

// C0 VIDL VIDH PIDL PIDH DIDL DIDH CONFIG.
ByteString C0Image(const EepromHeader& header);

// The C2 header, the records (adjacent ones joined up to kMaxC2RecordBytes)
// as LenH LenL AddrH AddrL data, then the record that writes 00 to CPUCS.
// Raises EepromImageError when a field is out of range or the image is longer
// than eepromBytes.
ByteString C2Image(const EepromHeader& header, const std::vector<FirmwareRecord>& records,
                   size_t eepromBytes);

// C2Image of an Intel HEX text after the upload's checks; a rejected text
// raises EepromImageError naming its line.
ByteString C2ImageFromHex(std::string_view hexText, const EepromHeader& header, size_t eepromBytes);
// The same for a file; one that cannot be read raises FileError.
ByteString C2ImageFromHexFile(const std::string& fileName, const EepromHeader& header,
                              size_t eepromBytes);

// What an EEPROM read from its first byte holds.
struct EepromContents {
    EepromKind kind = EepromKind::Unknown;
    std::optional<uint8_t> marker;        // the first byte, when there is one
    EepromHeader header;                  // C0 and C2
    std::vector<FirmwareRecord> records;  // C2, the final record included
    bool releasesCpu = false;             // C2 ending with 00 written to CPUCS
    size_t used = 0;                      // bytes of the image
    std::string problem;                  // why the image is damaged or cut short
};

// Blank when the header bytes all read FF (an erased EEPROM).
EepromContents ReadEepromImage(std::span<const uint8_t> bytes);

// A few lines for the user: the header, one line per config bit set and one
// per C2 record, then whether the image starts the 8051 or why it is damaged.
std::string DescribeEeprom(const EepromContents& contents);

}  // namespace quorvel
