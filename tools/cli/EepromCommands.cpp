#include "EepromCommands.h"

#include <ostream>

#include "Errors.h"
#include "RamWrites.h"
#include "Utils.h"

namespace quorvel {

namespace {

// Up to eight hex digits, "0x" allowed in front; range checks come later.
uint32_t ReadHexField(const char* name, std::string_view text) {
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
                    "' is not a hexadecimal number");
    }
    return value;
}

std::string Describe(const LoaderInfo& info) {
    return std::to_string(info.eepromBytes) + "-byte EEPROM at I2C address 0x" +
           Hex(info.i2cAddress, 2) + (info.addressBytes == 1 ? ", one-byte" : ", two-byte") +
           " addresses";
}

int Failed(const EepromOutcome& outcome, const CliOutput& output) {
    output.out << "EEPROM Failure\n";
    output.err << EepromReason(outcome) << '\n';
    return kExitDeviceFailure;
}

}  // namespace

ByteString C0ImageFromArguments(const EepromWriteArguments& args) {
    EepromHeader header;
    header.vendor = ReadHexField("VID", args.c0.at(0));
    header.product = ReadHexField("PID", args.c0.at(1));
    header.device = args.did ? ReadHexField("DID", *args.did) : 0;
    header.config = ConfigFromArguments(args);
    try {
        return C0Image(header);
    } catch (const EepromImageError& e) {
        throw Error(e.what());
    }
}

uint32_t ConfigFromArguments(const EepromWriteArguments& args) {
    const uint32_t config = args.config ? ReadHexField("config byte", *args.config) : 0;
    if (config > 0xFF) {
        throw Error("config byte " + Hex(config, 2) + " is above FF");
    }
    return config;
}

size_t ReadEepromCount(const std::string& text) {
    int32_t count = 0;
    try {
        count = StrToInt(text);
    } catch (const Error&) {
        throw Error("COUNT '" + text + "' is not a number");
    }
    if (count < 1 || static_cast<size_t>(count) > kMaxEepromBytes) {
        throw Error("COUNT must be from 1 to " + std::to_string(kMaxEepromBytes));
    }
    return static_cast<size_t>(count);
}

int EepromWriteCommand(const TKelvorBinding& lib, uint32_t device, const ByteString& image,
                       const CliOutput& output) {
    const EepromOutcome outcome = WriteEepromImage(lib, device, image);
    if (outcome.code != 0) {
        return Failed(outcome, output);
    }
    output.out << "EEPROM Success\n"
               << outcome.written << " bytes written and verified, " << Describe(*outcome.loader)
               << '\n';
    return kExitSuccess;
}

int EepromReadCommand(const TKelvorBinding& lib, uint32_t device, size_t count,
                      const CliOutput& output) {
    const EepromOutcome outcome = ReadEepromBytes(lib, device, count);
    if (outcome.code != 0) {
        return Failed(outcome, output);
    }
    for (size_t at = 0; at < outcome.bytes.size(); at += 16) {
        output.out << Hex(static_cast<uint32_t>(at), 4) << ':'
                   << BytesToHexDump(std::string_view(outcome.bytes).substr(at, 16)) << '\n';
    }
    return kExitSuccess;
}

int EepromShowCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output) {
    const EepromOutcome outcome = ReadEepromBytes(lib, device, std::nullopt);
    if (outcome.code != 0) {
        return Failed(outcome, output);
    }
    output.out << Describe(*outcome.loader) << '\n'
               << DescribeEeprom(ReadEepromImage(AsBytes(outcome.bytes))) << '\n';
    return kExitSuccess;
}

int EepromEraseCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output) {
    const EepromOutcome outcome = EraseEeprom(lib, device);
    if (outcome.code != 0) {
        return Failed(outcome, output);
    }
    output.out << "EEPROM Success\nheader blanked (" << outcome.written
               << " bytes of FF, verified): the board boots bare, " << Describe(*outcome.loader)
               << '\n';
    return kExitSuccess;
}

}  // namespace quorvel
