#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "BoardIdentity.h"

namespace quorvel {

// The boards present at one look at the bus, by index.
using BoardSnapshot = std::map<uint32_t, BoardIdentity>;

// What happened between two looks.
struct BoardChanges {
    std::vector<uint32_t> removals;  // gone, or changed in place (left and came back)
    std::vector<uint32_t> arrivals;  // new, or changed in place
    // Boards that look as before while the change feed says that a board left
    // and came back in between (a power cycle of a bare board): when only one
    // can be it, it is among the removals and arrivals instead.
    std::vector<uint32_t> unseen;
};

// feedChanges: the KELVOR_CHANGE_* bits the library's change feed gave for
// the time between the looks, 0 when it said nothing.
BoardChanges CompareLooks(const BoardSnapshot& before, const BoardSnapshot& after,
                          uint32_t feedChanges);

}  // namespace quorvel
