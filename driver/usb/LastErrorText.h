#pragma once

#include <string>

namespace kelvor {

// The text of this thread's last failed endpoint call; KELVOR_GetLastErrorText reads it.
std::string& LastErrorText();

}  // namespace kelvor
