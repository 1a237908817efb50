#include "BoardIdentity.h"

#include "Utils.h"

namespace quorvel {

BoardIdentity IdentifyBoard(const TKelvorBinding& lib, uint32_t device) {
    if (!lib.HasDetails()) {
        return {std::nullopt, lib.ProductId(device), {}, {}};
    }
    // No second question: the board may have left in between.
    if (const std::optional<BoardDetails> details = lib.Details(device)) {
        return {details->vendorId, details->productId, details->port, details->serial};
    }
    return {};
}

std::string IdText(std::optional<uint32_t> id) {
    return id ? Hex(*id, 4) : std::string("????");
}

}  // namespace quorvel
