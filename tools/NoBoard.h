#pragma once

#include <string>
#include <string_view>

// What quorvel-cli and quorvel-sim say when there is no board to work on.
namespace quorvel {

inline constexpr std::string_view kNoBoardPresent = "no board is present";

inline std::string NoBoardAt(unsigned index) {
    return "no board at index " + std::to_string(index);
}

}  // namespace quorvel
