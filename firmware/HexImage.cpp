#include "Fx2Protocol.h"

#include "CountedText.h"
#include "FirmwareDownload.h"

namespace quorvel {

namespace {

// Intel HEX record types.
enum RecordType : uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

// ':', count, address (2), type, data, checksum: 11 characters without data.
constexpr size_t kMinRecordLength = 11;
constexpr size_t kHeaderBytes = 4;

// Cut at the first zero byte, trim, uppercase ASCII letters.
std::string PrepareText(std::string_view content) {
    const size_t zero = content.find('\0');
    if (zero != std::string_view::npos) {
        content = content.substr(0, zero);
    }
    std::string text(TrimBlanks(content));
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

class ImageParser {
public:
    ImageParser(std::vector<FirmwareRecord>& records, HexProblem* problem)
        : records_(records), problem_(problem) {}

    bool Parse(const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            line_ = static_cast<unsigned>(i + 1);
            if (sawEnd_) {
                return Fail("text follows the end of file record");
            }
            if (!ParseLine(lines[i])) {
                return false;
            }
        }
        if (!sawEnd_) {
            line_ = 0;
            return Fail("no end of file record");
        }
        return true;
    }

private:
    bool Fail(std::string reason) {
        if (problem_ != nullptr) {
            *problem_ = HexProblem{line_, std::move(reason)};
        }
        return false;
    }

    bool ParseLine(std::string_view line) {
        if (line.empty()) {
            return Fail("empty line");
        }
        if (line[0] != ':') {
            return Fail("does not start with ':'");
        }
        const std::string_view digits = line.substr(1);
        if (!IsHexText(digits)) {
            const size_t bad = digits.find_first_not_of("0123456789ABCDEF");
            return Fail("not a hex digit at column " + std::to_string(bad + 2));
        }
        if (line.size() < kMinRecordLength) {
            return Fail("too short for a record");
        }
        if (digits.size() % 2 != 0) {
            return Fail("odd number of hex digits");
        }
        const ByteString bytes = HexTextToBytes(digits);
        const auto byte = [&bytes](size_t k) { return static_cast<uint8_t>(bytes[k]); };
        const size_t count = byte(0);
        if (count != bytes.size() - kHeaderBytes - 1) {
            return Fail("byte count " + Hex(static_cast<uint32_t>(count), 2) +
                        " does not match the line's " +
                        Counted(bytes.size() - kHeaderBytes - 1, "data byte"));
        }
        uint8_t sum = 0;
        for (char b : bytes) {
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
        }
        if (sum != 0) {
            const auto expected = static_cast<uint8_t>(byte(bytes.size() - 1) - sum);
            return Fail("checksum " + Hex(byte(bytes.size() - 1), 2) + " should be " +
                        Hex(expected, 2));
        }
        const auto address = static_cast<uint16_t>(byte(1) << 8 | byte(2));
        const std::string_view data = std::string_view(bytes).substr(kHeaderBytes, count);
        return Record(byte(3), address, data);
    }

    bool Record(uint8_t type, uint16_t address, std::string_view data) {
        switch (type) {
            case kData:
                if (!fx2::InRam(address, static_cast<uint32_t>(data.size()))) {
                    return Fail("data at " + Hex(address, 4) + " (" + Counted(data.size(), "byte") +
                                ") lies outside the board's RAM");
                }
                records_.push_back(FirmwareRecord{address, ByteString(data)});
                return true;
            case kEndOfFile:
                if (!data.empty()) {
                    return Fail("end of file record with data");
                }
                sawEnd_ = true;
                return true;
            case kExtendedSegmentAddress:
            case kExtendedLinearAddress:
                if (data.size() != 2) {
                    return Fail("extended address record without a 2-byte address");
                }
                // The board has a 16-bit address space: only a base of 0 fits.
                if (data[0] != 0 || data[1] != 0) {
                    const auto base = static_cast<uint32_t>(static_cast<uint8_t>(data[0]) << 8 |
                                                            static_cast<uint8_t>(data[1]));
                    return Fail("extended address " + Hex(base, 4) +
                                " is beyond the board's 16-bit address space");
                }
                return true;
            case kStartSegmentAddress:
            case kStartLinearAddress:
                if (data.size() != 4) {
                    return Fail("start address record without a 4-byte address");
                }
                return true;
            default:
                return Fail("unknown record type " + Hex(type, 2));
        }
    }

    std::vector<FirmwareRecord>& records_;
    HexProblem* problem_;
    unsigned line_ = 0;
    bool sawEnd_ = false;
};

}  // namespace

bool ConvertHexImage(std::string_view content, std::vector<FirmwareRecord>& records,
                     HexProblem* problem) {
    std::vector<FirmwareRecord> converted;
    if (!ImageParser(converted, problem).Parse(SplitLines(PrepareText(content)))) {
        records.clear();
        return false;
    }
    records = std::move(converted);
    return true;
}

std::string HexProblemText(const HexProblem& problem) {
    if (problem.line == 0) {
        return problem.reason;
    }
    return "line " + std::to_string(problem.line) + ": " + problem.reason;
}

}  // namespace quorvel
