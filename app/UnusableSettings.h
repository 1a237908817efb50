#pragma once

#include <string>

namespace quorvel {

// At start, when the settings database cannot be opened: a box says which file
// and why, and offers to move the file aside (kept beside it under a new name)
// and start with fresh settings. True once the settings open; false when the
// user quits instead, or when there is no file to move aside.
bool OfferFreshSettings(const std::string& why);

}  // namespace quorvel
