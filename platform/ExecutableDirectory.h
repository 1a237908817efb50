#pragma once

#include <string>

namespace quorvel {

// The directory that holds the running program's file; empty when the system
// cannot say.
std::string ExecutableDirectory();

}  // namespace quorvel
