#include "EepromArguments.h"

#include "EepromImage.h"
#include "EepromProgramming.h"
#include "Errors.h"

namespace quorvel {

namespace {

constexpr const char* kIdRange = "0000 to FFFF";

// Up to eight hex digits, "0x" allowed in front; range checks come later, the
// range is named when the text is no number.
uint32_t ReadHexField(const char* name, std::string_view text, const char* range) {
    std::string_view digits = TrimBlanks(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    }
    uint32_t value = 0;
    bool ok = !digits.empty() && digits.size() <= 8;
    for (const char c : ok ? digits : std::string_view{}) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) {
            ok = false;
            break;
        }
        value = value << 4 | static_cast<uint32_t>(HexDigitValue(c));
    }
    if (!ok) {
        throw Error(std::string(name) + " '" + std::string(text) +
                    "' is not a hexadecimal number from " + range);
    }
    return value;
}

}  // namespace

ByteString C0ImageFromArguments(const EepromWriteArguments& args) {
    EepromHeader header;
    header.vendor = ReadHexField("VID", args.c0.at(0), kIdRange);
    header.product = ReadHexField("PID", args.c0.at(1), kIdRange);
    header.device = args.did ? ReadHexField("DID", *args.did, kIdRange) : 0;
    header.config = ConfigFromArguments(args, EepromKind::C0);
    try {
        return C0Image(header);
    } catch (const EepromImageError& e) {
        throw Error(e.what());
    }
}

uint32_t ConfigFromArguments(const EepromWriteArguments& args, EepromKind kind) {
    const uint32_t config = args.config ? ReadHexField("config byte", *args.config, "00 to FF") : 0;
    if (config > 0xFF) {
        throw Error("config byte " + Hex(config, 2) + " is above FF");
    }
    if (const std::string hazard = ConfigHazard(kind, static_cast<uint8_t>(config));
        !hazard.empty() && !args.forceConfig) {
        throw Error(hazard + " Give --force-config to write it all the same.");
    }
    return config;
}

size_t ReadEepromCount(const std::string& text) {
    int32_t count = 0;
    try {
        count = StrToInt(text);
    } catch (const Error&) {
    }
    if (count < 1 || static_cast<size_t>(count) > kMaxEepromBytes) {
        throw Error("COUNT '" + text + "' is not a byte count from 1 to " +
                    std::to_string(kMaxEepromBytes));
    }
    return static_cast<size_t>(count);
}

}  // namespace quorvel
