#pragma once

#include <string>

namespace fx2 {
class Fx2Board;
}
namespace simbus {
struct BoardView;
}

namespace quorvel {

// quorvel-sim show: a board's processor, board time, USB state, IDs as the host
// enumerated them, pins, and the registers its firmware touched that the model
// leaves out.
std::string BoardReport(const simbus::BoardView& view, const fx2::Fx2Board& board);

}  // namespace quorvel
