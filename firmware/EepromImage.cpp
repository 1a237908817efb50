#include "EepromImage.h"

#include "Fx2Protocol.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "CountedText.h"
#include "RecordMerge.h"

namespace quorvel {

namespace {

constexpr uint8_t kLastRecord = 0x80;
constexpr uint8_t kLengthHighBits = 0x03;
constexpr size_t kRecordHeaderBytes = 4;

std::string Hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
    return text;
}

void CheckField(const char* name, uint32_t value, uint32_t max) {
    if (value > max) {
        std::string message(name);
        message.append(" 0x").append(Hex4(value >> 16)).append(Hex4(value));
        message.append(" is out of range (at most 0x").append(Hex4(max)).append(")");
        throw EepromImageError(message);
    }
}

void AppendLittle16(ByteString& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

ByteString Header(uint8_t marker, const EepromHeader& header) {
    CheckField("VID", header.vendor, 0xFFFF);
    CheckField("PID", header.product, 0xFFFF);
    CheckField("DID", header.device, 0xFFFF);
    CheckField("config byte", header.config, 0xFF);
    ByteString out(1, static_cast<char>(marker));
    AppendLittle16(out, header.vendor);
    AppendLittle16(out, header.product);
    AppendLittle16(out, header.device);
    out += static_cast<char>(header.config);
    return out;
}

void AppendRecord(ByteString& out, uint8_t flags, uint16_t address, std::string_view data) {
    out += static_cast<char>(flags | (data.size() >> 8));
    out += static_cast<char>(data.size() & 0xFF);
    out += static_cast<char>(address >> 8);
    out += static_cast<char>(address & 0xFF);
    out += data;
}

uint16_t Little16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

EepromHeader ReadHeader(std::span<const uint8_t> bytes) {
    return {Little16(bytes, 1), Little16(bytes, 3), Little16(bytes, 5), bytes[7]};
}

// The records after a C2 header, up to and including the one marked last.
void ReadRecords(std::span<const uint8_t> bytes, EepromContents& contents) {
    size_t at = kEepromHeaderBytes;
    for (;;) {
        if (at + kRecordHeaderBytes > bytes.size()) {
            contents.problem = "no last record before the end, at byte " + std::to_string(at);
            return;
        }
        const uint8_t flags = bytes[at];
        if ((flags & ~(kLastRecord | kLengthHighBits)) != 0) {
            contents.problem = "bad record length at byte " + std::to_string(at);
            return;
        }
        const size_t length = static_cast<size_t>(flags & kLengthHighBits) << 8 | bytes[at + 1];
        const uint16_t address = static_cast<uint16_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        if (at + kRecordHeaderBytes + length > bytes.size()) {
            contents.problem = "the record at byte " + std::to_string(at) + " runs past the end";
            return;
        }
        const auto* data = reinterpret_cast<const char*>(bytes.data() + at + kRecordHeaderBytes);
        contents.records.push_back({address, ByteString(data, length)});
        at += kRecordHeaderBytes + length;
        if ((flags & kLastRecord) != 0) {
            contents.used = at;
            contents.releasesCpu =
                address == fx2::REG_CPUCS && length == 1 && (data[0] & fx2::CPUCS_8051RES) == 0;
            return;
        }
    }
}

std::string HeaderText(const EepromHeader& h) {
    std::string text = "VID ";
    text.append(Hex4(h.vendor)).append(" PID ").append(Hex4(h.product));
    text.append(" DID ").append(Hex4(h.device)).append(" config 0x");
    text.append(Hex(h.config, 2));
    return text;
}

// "1, 3 and 7"
std::string BitList(uint8_t bits) {
    std::vector<std::string> numbers;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((bits >> bit) & 1) {
            numbers.push_back(std::to_string(bit));
        }
    }
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        text.append(i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ").append(numbers[i]);
    }
    return text;
}

std::string ConfigByteText(uint8_t config) {
    return "config byte " + Hex(config, 2);
}

}  // namespace

std::vector<std::string> ConfigBitMeanings(uint8_t config) {
    std::vector<std::string> lines;
    for (unsigned bit = 0; bit < 8; ++bit) {
        const auto mask = static_cast<uint8_t>(1u << bit);
        if ((config & mask) == 0) {
            continue;
        }
        if (mask == fx2::BOOT_CONFIG_400KHZ) {
            lines.emplace_back("bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz");
        } else if (mask == fx2::BOOT_CONFIG_DISCON) {
            lines.emplace_back("bit 6 (DISCON): the chip comes up off the bus");
        } else {
            lines.push_back("bit " + std::to_string(bit) + ": reserved, to be 0");
        }
    }
    return lines;
}

std::string ConfigHazard(EepromKind kind, uint8_t config) {
    std::string text;
    if ((config & fx2::BOOT_CONFIG_DISCON) != 0) {
        text = ConfigByteText(config) +
               " keeps the board off the bus after a power cycle: bit 6 "
               "(DISCON) brings the chip up off the bus, and ";
        text.append(kind == EepromKind::C0
                        ? "a C0 image runs no firmware to connect it, so the board never "
                          "appears again."
                        : "only firmware that clears DISCON connects it.");
    }
    if (const uint8_t reserved = config & fx2::BOOT_CONFIG_RESERVED; reserved != 0) {
        text.append(text.empty() ? ConfigByteText(config) : " It also");
        text.append(" sets reserved bit").append(std::popcount(reserved) == 1 ? " " : "s ");
        text.append(BitList(reserved)).append(", which the chip wants 0.");
    }
    return text;
}

ByteString C0Image(const EepromHeader& header) {
    return Header(kEepromC0, header);
}

ByteString C2Image(const EepromHeader& header, const std::vector<FirmwareRecord>& records,
                   size_t eepromBytes) {
    ByteString out = Header(kEepromC2, header);
    for (const FirmwareRecord& r : MergeAdjacentRecords(records, kMaxC2RecordBytes)) {
        for (size_t done = 0; done < r.data.size(); done += kMaxC2RecordBytes) {
            const std::string_view part = std::string_view(r.data).substr(done, kMaxC2RecordBytes);
            AppendRecord(out, 0, static_cast<uint16_t>(r.address + done), part);
        }
    }
    AppendRecord(out, kLastRecord, fx2::REG_CPUCS, std::string_view("\0", 1));
    if (out.size() > eepromBytes) {
        std::string message = "the C2 image of ";
        message.append(std::to_string(out.size())).append(" bytes does not fit an EEPROM of ");
        message.append(std::to_string(eepromBytes)).append(" bytes");
        throw EepromImageError(message);
    }
    return out;
}

ByteString C2ImageFromHex(std::string_view hexText, const EepromHeader& header,
                          size_t eepromBytes) {
    std::vector<FirmwareRecord> records;
    HexProblem problem;
    if (!ConvertHexImage(hexText, records, &problem)) {
        throw EepromImageError("bad HEX image: " + HexProblemText(problem));
    }
    return C2Image(header, records, eepromBytes);
}

ByteString C2ImageFromHexFile(const std::string& fileName, const EepromHeader& header,
                              size_t eepromBytes) {
    return C2ImageFromHex(ReadWholeFile(fileName), header, eepromBytes);
}

EepromContents ReadEepromImage(std::span<const uint8_t> bytes) {
    EepromContents contents;
    if (!bytes.empty()) {
        contents.marker = bytes[0];
    }
    const std::span<const uint8_t> head = bytes.first(std::min(bytes.size(), kEepromHeaderBytes));
    if (head.size() == kEepromHeaderBytes &&
        std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; })) {
        contents.kind = EepromKind::Blank;
        return contents;
    }
    if (head.empty() || (head[0] != kEepromC0 && head[0] != kEepromC2)) {
        return contents;
    }
    contents.kind = head[0] == kEepromC0 ? EepromKind::C0 : EepromKind::C2;
    if (head.size() < kEepromHeaderBytes) {
        contents.problem = "the header is cut short";
        return contents;
    }
    contents.header = ReadHeader(bytes);
    contents.used = kEepromHeaderBytes;
    if (contents.kind == EepromKind::C2) {
        ReadRecords(bytes, contents);
    }
    return contents;
}

std::string DescribeEeprom(const EepromContents& contents) {
    std::string text;
    switch (contents.kind) {
        case EepromKind::Blank:
            return "blank: the board boots bare";
        case EepromKind::Unknown:
            if (!contents.marker) {
                return "no valid image: nothing was read";
            }
            return "no valid image: the first byte is " + Hex(*contents.marker, 2) +
                   ", not C0 or C2, so the board boots bare";
        case EepromKind::C0:
            text = "C0 (IDs only): ";
            break;
        case EepromKind::C2:
            text = "C2 (firmware): ";
            break;
    }
    if (contents.used < kEepromHeaderBytes) {
        return text.append(contents.problem);
    }
    text.append(HeaderText(contents.header));
    if (contents.kind == EepromKind::C2) {
        text.append(", ").append(Counted(contents.records.size(), "record"));
    }
    for (const std::string& meaning :
         ConfigBitMeanings(static_cast<uint8_t>(contents.header.config))) {
        text.append("\n  config ").append(meaning);
    }
    if (contents.kind == EepromKind::C2) {
        for (const FirmwareRecord& r : contents.records) {
            text.append("\n  ").append(Hex4(r.address)).append(": ");
            text.append(Counted(r.data.size(), "byte"));
        }
        if (contents.problem.empty()) {
            text.append(contents.releasesCpu ? "\nthe last record starts the 8051"
                                             : "\nthe last record does not start the 8051");
        }
    }
    if (!contents.problem.empty()) {
        text.append("\ndamaged: ").append(contents.problem);
    }
    return text;
}

}  // namespace quorvel
