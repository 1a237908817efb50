#pragma once

#include <iosfwd>

namespace quorvel {

// quorvel-sim: plugs, unplugs, lists and shows the boards of the simulated bus,
// holds and advances its clock, and traces a HEX image on the 8051 core alone.
// Returns the exit status.
int RunQuorvelSim(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quorvel
