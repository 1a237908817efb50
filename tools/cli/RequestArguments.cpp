#include "RequestArguments.h"

#include <CLI/CLI.hpp>

#include "Errors.h"

namespace quorvel {

namespace {

// Raises Error when the request is outside the library's limits.
void CheckLimits(const VendorSetup& setup, size_t length) {
    if (const std::string problem = VendorSetupProblem(setup, length); !problem.empty()) {
        throw Error(problem);
    }
}

}  // namespace

void AddRequestFields(CLI::App* command, RequestFields& fields) {
    command->add_option("REQUEST", fields.request, "Request code, hexadecimal")->required();
    command->add_option("VALUE", fields.value, "Value field, hexadecimal")->required();
    command->add_option("INDEX", fields.index, "Index field, hexadecimal")->required();
}

VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data) {
    std::string joined;
    for (const std::string& token : data) {
        joined += (joined.empty() ? "" : " ") + token;
    }
    VendorWriteRequest write = ReadVendorWrite(joined, request, value, index);
    CheckLimits(write.setup, write.data.size());
    return write;
}

VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count) {
    VendorReadRequest read = ReadVendorRead(count, request, value, index);
    CheckLimits(read.setup, read.count);
    return read;
}

}  // namespace quorvel
