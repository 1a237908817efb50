#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// "1 byte", "0 bytes", "3 records": n and the thing, its plural made with s.
std::string Counted(size_t n, std::string_view thing);

}  // namespace quorvel
