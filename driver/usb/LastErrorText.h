#pragma once

#include <string>
#include <string_view>

namespace kelvor {

// The text of this thread's last failed endpoint call, for KELVOR_GetLastErrorText.
// Kept in a fixed buffer (cut at 511 characters): a thread-local object with a
// destructor would keep the library from ever being unloaded.
void SetLastErrorText(std::string_view text);
std::string_view LastErrorText();

}  // namespace kelvor
