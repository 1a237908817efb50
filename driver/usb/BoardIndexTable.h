#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <kelvor.h>

#include "PortPath.h"

namespace kelvor {

// Device indices 0..31 handed to boards by where they are plugged in. A board
// keeps its index while it stays; a new board takes the lowest free index.
class BoardIndexTable {
public:
    static constexpr unsigned kMaxBoards = KELVOR_MAX_DEVICES;

    // Takes the boards now present. Boards that left give up their index; boards
    // beyond the 32nd are left out.
    void Update(const std::vector<PortPath>& present);
    // Forgets the present boards. A port seen before is offered its old index
    // again when that index is still free.
    void Clear();

    std::optional<unsigned> IndexOf(const PortPath& port) const;
    const PortPath* At(unsigned index) const;
    // Bit i set when index i holds a board.
    uint32_t Mask() const;

private:
    std::optional<unsigned> LowestFree() const;

    std::array<std::optional<PortPath>, kMaxBoards> slots_;
    std::map<PortPath, unsigned> remembered_;
};

}  // namespace kelvor
