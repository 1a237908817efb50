#include "VendorSetup.h"

#include <kelvor.h>

#include "Errors.h"

namespace quorvel {

namespace {

// Texts here are built by appends: GCC 12 at -O3 reports a false overlap
// (-Wrestrict) for a C string put before a temporary string with operator+.
uint32_t ReadHexField(std::string_view text) {
    std::string hex("$");
    hex.append(text);
    return static_cast<uint32_t>(StrToInt(hex));
}

std::string Above(const char* field, uint32_t value, uint32_t limit, int width) {
    std::string text(field);
    text.append(" ").append(Hex(value, width)).append(" is above ").append(Hex(limit, width));
    return text;
}

}  // namespace

VendorSetup ReadVendorSetup(std::string_view request, std::string_view value,
                            std::string_view index) {
    VendorSetup setup;
    setup.index = ReadHexField(index);
    setup.value = ReadHexField(value);
    setup.request = ReadHexField(request);
    return setup;
}

std::string VendorSetupProblem(const VendorSetup& setup, size_t length) {
    if (setup.request > KELVOR_MAX_REQUEST) {
        return Above("REQUEST", setup.request, KELVOR_MAX_REQUEST, 2);
    }
    if (setup.value > KELVOR_MAX_FIELD) {
        return Above("VALUE", setup.value, KELVOR_MAX_FIELD, 4);
    }
    if (setup.index > KELVOR_MAX_FIELD) {
        return Above("INDEX", setup.index, KELVOR_MAX_FIELD, 4);
    }
    if (length > KELVOR_MAX_TRANSFER) {
        std::string text = std::to_string(length);
        text.append(" bytes are more than the ")
            .append(std::to_string(KELVOR_MAX_TRANSFER))
            .append(" one request carries");
        return text;
    }
    return {};
}

size_t ReadByteCount(std::string_view text) {
    const std::string_view number = TrimBlanks(text);
    int32_t count = -1;
    try {
        count = StrToInt(number);
    } catch (const ConvertError&) {
    }
    if (count < 0 || static_cast<uint32_t>(count) > KELVOR_MAX_TRANSFER) {
        throw ConvertError("'" + std::string(text) + "' is not a byte count from 0 to " +
                           std::to_string(KELVOR_MAX_TRANSFER));
    }
    return static_cast<size_t>(count);
}

VendorWriteRequest ReadVendorWrite(std::string_view data, std::string_view request,
                                   std::string_view value, std::string_view index) {
    VendorWriteRequest write;
    write.data = ParseByteList(data);
    write.setup = ReadVendorSetup(request, value, index);
    return write;
}

VendorReadRequest ReadVendorRead(std::string_view count, std::string_view request,
                                 std::string_view value, std::string_view index) {
    VendorReadRequest read;
    read.count = ReadByteCount(count);
    read.setup = ReadVendorSetup(request, value, index);
    return read;
}

}  // namespace quorvel
