#include "SimArguments.h"

#include <CLI/CLI.hpp>

#include "Errors.h"
#include "SimBus.h"
#include "Utils.h"

namespace quorvel {

uint16_t ReadHexId(const std::string& text) {
    const int32_t id = StrToInt("$" + text);
    if (id < 0 || id > 0xFFFF) {
        throw ConvertError("'" + text + "' is not a 16-bit hexadecimal ID");
    }
    return static_cast<uint16_t>(id);
}

void AddIndexArgument(CLI::App* command, unsigned& index) {
    command->add_option("INDEX", index, "Device index")
        ->required()
        ->check(CLI::Range(0u, simbus::kSlots - 1));
}

}  // namespace quorvel
