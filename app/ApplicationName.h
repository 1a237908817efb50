#pragma once

namespace quorvel {

// The program's name and version for Qt. No display name: Qt on X11 would
// append it to every window's caption.
void NameApplication();

}  // namespace quorvel
