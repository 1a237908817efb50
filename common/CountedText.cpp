#include "CountedText.h"

namespace quorvel {

std::string Counted(size_t n, std::string_view thing) {
    return std::to_string(n).append(" ").append(thing).append(n == 1 ? "" : "s");
}

}  // namespace quorvel
