// Bytes read back from an EEPROM: every record lies where the reader found it
// inside the bytes, an image cut short or damaged says why, and the
// description has a line per record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "EepromImage.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

bool SameByte(char c, uint8_t b) {
    return static_cast<uint8_t>(c) == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const quorvel::EepromContents contents = quorvel::ReadEepromImage(bytes);
    const std::string text = quorvel::DescribeEeprom(contents);
    Check(!text.empty());
    Check(contents.used <= size);
    if (contents.kind == quorvel::EepromKind::Blank ||
        contents.kind == quorvel::EepromKind::Unknown) {
        Check(contents.records.empty() && contents.problem.empty() && contents.used == 0);
        return 0;
    }
    if (size < quorvel::kEepromHeaderBytes) {
        Check(!contents.problem.empty() && contents.used == 0);
        return 0;
    }
    // The header read back is the one a C0 image of it carries.
    const quorvel::ByteString header = quorvel::C0Image(contents.header);
    Check(std::equal(header.begin() + 1, header.end(), bytes.begin() + 1, SameByte));

    size_t at = quorvel::kEepromHeaderBytes;
    for (const quorvel::FirmwareRecord& r : contents.records) {
        Check(r.data.size() <= quorvel::kMaxC2RecordBytes);
        Check(at + 4 + r.data.size() <= size);
        Check((bytes[at + 2] << 8 | bytes[at + 3]) == r.address);
        Check(std::equal(r.data.begin(), r.data.end(), bytes.begin() + at + 4, SameByte));
        at += 4 + r.data.size();
    }
    const bool complete = contents.problem.empty();
    Check(complete == (contents.used != quorvel::kEepromHeaderBytes ||
                       contents.kind == quorvel::EepromKind::C0));
    if (contents.kind == quorvel::EepromKind::C2) {
        Check(!complete || (at == contents.used && !contents.records.empty()));
        Check(contents.releasesCpu <= complete);
        Check(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >=
              contents.records.size());
    } else {
        Check(contents.records.empty() && complete);
    }
    Check((text.find("damaged: ") != std::string::npos) == !complete);
    return 0;
}
