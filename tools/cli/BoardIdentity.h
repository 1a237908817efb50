#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KelvorBinding.h"

namespace quorvel {

// What the tools say of a board: its IDs, port path and serial where the
// library can tell them.
struct BoardIdentity {
    std::optional<uint32_t> vendorId;
    std::optional<uint32_t> productId;
    std::string port;  // empty when the library cannot tell
    std::string serial;
};

// From the details entry, else (a library without it) the product ID alone.
// Nothing known when the board is not there.
BoardIdentity IdentifyBoard(const TKelvorBinding& lib, uint32_t device);

// "XXXX", or "????" when unknown.
std::string IdText(std::optional<uint32_t> id);

}  // namespace quorvel
