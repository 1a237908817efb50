#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Utils.h"

namespace quorvel {

// The setup fields of one vendor request.
struct VendorSetup {
    uint32_t request = 0;
    uint32_t value = 0;
    uint32_t index = 0;
    bool operator==(const VendorSetup&) const = default;
};

// The fields as typed in hexadecimal, read index first, then value, then
// request, as the vendor request window reads them. Raises ConvertError on a
// field that does not parse.
VendorSetup ReadVendorSetup(std::string_view request, std::string_view value,
                            std::string_view index);

// What is outside the device library's limits, naming the field ("REQUEST 100
// is above FF"); empty when the request can be sent with length bytes of data.
std::string VendorSetupProblem(const VendorSetup& setup, size_t length);

// A byte count as typed: decimal, or hexadecimal after "$", "x" or "0x", with
// blanks around it, from 0 to KELVOR_MAX_TRANSFER. Raises ConvertError.
size_t ReadByteCount(std::string_view text);

// A write as typed: the byte list, then the fields. Raises ConvertError.
struct VendorWriteRequest {
    VendorSetup setup;
    ByteString data;
};
VendorWriteRequest ReadVendorWrite(std::string_view data, std::string_view request,
                                   std::string_view value, std::string_view index);

// A read as typed: the byte count, then the fields. Raises ConvertError.
struct VendorReadRequest {
    VendorSetup setup;
    size_t count = 0;
};
VendorReadRequest ReadVendorRead(std::string_view count, std::string_view request,
                                 std::string_view value, std::string_view index);

}  // namespace quorvel
