#pragma once

#include <cstdint>
#include <string>

namespace simbus {

// The board server's socket in a bus directory, which clients connect to.
inline constexpr char kServerSocket[] = "server";
// The lock the running server holds, so that only one serves a bus; it holds
// the server's process ID.
inline constexpr char kServerLock[] = "lock";
// How often a server with running boards saves them.
inline constexpr int64_t kSaveIntervalMs = 2000;

// Serves the bus at dir (made, empty, when missing) until a client asks the
// server to stop, SIGTERM or SIGINT comes, or its socket leaves the directory;
// the boards are saved at the end. Every connection has a thread of its own.
// notifyFd (-1 for none) gets one line and is closed: "ready" once the server
// listens, "running" when another server already serves the bus (this one then
// returns 0 at once), or "failed CODE WHY".
uint32_t Serve(const std::string& dir, int notifyFd, std::string* why);

}  // namespace simbus
