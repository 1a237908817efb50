#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvorBinding.h"

namespace quorvel {

// The boards a command was told to use: every present one, indices, port
// paths, or (none of these) the lowest present index.
struct BoardChoice {
    bool all = false;
    std::vector<uint32_t> devices;
    std::vector<std::string> ports;
};

// The indices chosen, in the order named; on failure the exit status, the
// device library's code (0 for an input error) and a message.
struct ChosenBoards {
    std::vector<uint32_t> devices;
    int status = 0;
    uint32_t code = 0;
    std::string message;
};

// An index or port path given twice, as a message; empty when there is none.
// Needs no library, so it is checked with the rest of the input.
std::string RepeatedBoard(const BoardChoice& choice);

// Finds the boards on the bus: exit 2 for a port path that names no board or
// a board named twice (by index and by port), 1 when the bus cannot be used,
// no board is present (1167, in the words quorvel-sim uses too) or the library
// cannot tell port paths.
ChosenBoards ChooseBoards(const TKelvorBinding& lib, const BoardChoice& choice);

}  // namespace quorvel
