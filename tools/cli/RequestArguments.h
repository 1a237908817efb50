#pragma once

#include <string>
#include <vector>

#include "VendorSetup.h"

namespace CLI {
class App;
}

namespace quorvel {

// REQUEST VALUE INDEX as typed, hexadecimal.
struct RequestFields {
    std::string request, value, index;
};

// The three fields as required arguments of a command.
void AddRequestFields(CLI::App* command, RequestFields& fields);

// A request typed on the command line, read and checked against the device
// library's limits before any library is loaded, the fields in the order
// typed. Raises Error naming the field and its range. DATA: hexadecimal bytes
// between blanks or commas, 00 to FF each; COUNT: as ReadByteCount reads it.
VendorWriteRequest ReadWriteArguments(const RequestFields& fields,
                                      const std::vector<std::string>& data);
VendorReadRequest ReadReadArguments(const RequestFields& fields, const std::string& count);

}  // namespace quorvel
