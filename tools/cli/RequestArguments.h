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
// library's limits before any library is loaded. Raises Error naming the field.
VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data);
VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count);

}  // namespace quorvel
