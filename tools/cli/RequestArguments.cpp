#include "RequestArguments.h"

#include <CLI/CLI.hpp>

#include <kelvor.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "Errors.h"

namespace quorvel {

namespace {

// Hexadecimal digits only, as the vendor request window reads a field; none
// when the text is not such a number. A value past 32 bits stays past them.
std::optional<uint64_t> ReadHexDigits(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit) {
            return std::nullopt;
        }
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(HexDigitValue(c)),
                                   uint64_t{1} << 32);
    }
    return value;
}

// The digits as the limits are written: uppercase, no leading zeros.
std::string Digits(std::string_view text) {
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    std::string digits(text.substr(first));
    for (char& c : digits) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits;
}

// One field, named with its range when it cannot be used: "VALUE 'ZZ' is not
// a hexadecimal number from 0000 to FFFF", "VALUE 10000 is above FFFF".
uint32_t ReadField(const char* field, const std::string& text, uint32_t limit, int width) {
    const std::optional<uint64_t> value = ReadHexDigits(text);
    std::string problem(field);
    if (!value) {
        problem.append(" '").append(text).append("' is not a hexadecimal number from ");
        problem.append(Hex(0, width)).append(" to ").append(Hex(limit, width));
        throw Error(problem);
    }
    if (*value > limit) {
        problem.append(" ").append(Digits(text)).append(" is above ").append(Hex(limit, width));
        throw Error(problem);
    }
    return static_cast<uint32_t>(*value);
}

VendorSetup ReadSetup(const RequestFields& fields) {
    VendorSetup setup;
    setup.request = ReadField("REQUEST", fields.request, KELVOR_MAX_REQUEST, 2);
    setup.value = ReadField("VALUE", fields.value, KELVOR_MAX_FIELD, 4);
    setup.index = ReadField("INDEX", fields.index, KELVOR_MAX_FIELD, 4);
    return setup;
}

// The data bytes: hexadecimal tokens between commas, blanks and line breaks,
// each from 00 to FF.
ByteString ReadData(const std::vector<std::string>& data) {
    ByteString bytes;
    for (const std::string& argument : data) {
        const std::string separated = ReplaceChar(ReplaceChar(argument, ',', '\r'), ' ', '\r');
        for (const std::string& token : SplitLines(separated)) {
            if (token.empty()) {
                continue;
            }
            const std::optional<uint64_t> byte = ReadHexDigits(token);
            if (!byte || *byte > 0xFF) {
                throw Error("DATA '" + token + "' is not a hexadecimal byte from 00 to FF");
            }
            bytes += static_cast<char>(*byte);
        }
    }
    return bytes;
}

// Raises Error when the data stage is longer than one request carries.
void CheckLength(const VendorSetup& setup, size_t length) {
    if (const std::string problem = VendorSetupProblem(setup, length); !problem.empty()) {
        throw Error(problem);
    }
}

}  // namespace

void AddRequestFields(CLI::App* command, RequestFields& fields) {
    command->add_option("REQUEST", fields.request, "Request code, hexadecimal 00 to FF")
        ->required();
    command->add_option("VALUE", fields.value, "Value field, hexadecimal 0000 to FFFF")->required();
    command->add_option("INDEX", fields.index, "Index field, hexadecimal 0000 to FFFF")->required();
}

VendorWriteRequest ReadWriteArguments(const RequestFields& fields,
                                      const std::vector<std::string>& data) {
    VendorWriteRequest write;
    write.setup = ReadSetup(fields);
    write.data = ReadData(data);
    CheckLength(write.setup, write.data.size());
    return write;
}

VendorReadRequest ReadReadArguments(const RequestFields& fields, const std::string& count) {
    VendorReadRequest read;
    read.setup = ReadSetup(fields);
    try {
        read.count = ReadByteCount(count);
    } catch (const ConvertError& e) {
        throw Error(std::string("COUNT ") + e.what());
    }
    CheckLength(read.setup, read.count);
    return read;
}

}  // namespace quorvel
