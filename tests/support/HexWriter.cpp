#include "HexWriter.h"

#include "Utils.h"

namespace quorvel {

void PrintTo(const FirmwareRecord& record, std::ostream* os) {
    *os << Hex(record.address, 4) << ":" << BytesToHexDump(record.data);
}

}  // namespace quorvel

namespace quorvel::test {

std::string HexDataLine(const FirmwareRecord& record) {
    const ByteString head = {static_cast<char>(record.data.size()),
                             static_cast<char>(record.address >> 8),
                             static_cast<char>(record.address & 0xFF), '\0'};
    unsigned sum = 0;
    std::string line = ":";
    for (const char c : head + record.data) {
        sum += static_cast<uint8_t>(c);
        line += Hex(static_cast<uint8_t>(c), 2);
    }
    return line + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

std::string HexImageText(const std::vector<FirmwareRecord>& records) {
    std::string text;
    for (const FirmwareRecord& record : records) {
        text += HexDataLine(record) + "\n";
    }
    return text + ":00000001FF\n";
}

ByteString CountingBytes(size_t n, uint8_t first) {
    ByteString bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

std::vector<FirmwareRecord> GapsAndOutOfOrderImage() {
    std::vector<FirmwareRecord> records;
    for (uint16_t address = 0x2000; address < 0x2000 + 5008; address += 16) {
        records.push_back({address, CountingBytes(16, static_cast<uint8_t>(address >> 4))});
    }
    records.push_back({0x0000, CountingBytes(64, 0x01)});
    records.push_back({0x0040, CountingBytes(64, 0x41)});
    records.push_back({0x1000, CountingBytes(200, 0x80)});
    records.push_back({0x0020, CountingBytes(8, 0xF0)});
    records.push_back({0x3FF0, CountingBytes(16, 0xA0)});
    return records;
}

}  // namespace quorvel::test
