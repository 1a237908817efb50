#pragma once

#include <iosfwd>

namespace quorvel {

// quorvel-cli: parses the command line, loads the chosen device library and
// runs one command. Returns the exit status.
int RunQuorvelCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quorvel
