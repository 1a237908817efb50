#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace simbus {
class ServerConnection;
}

// Stops the board server of a test's bus (when one runs) at the end of its scope:
// declare it after the bus directory, so that it goes first.
class ServerStop {
public:
    explicit ServerStop(std::string dir) : dir_(std::move(dir)) {}
    ~ServerStop();
    ServerStop(const ServerStop&) = delete;
    ServerStop& operator=(const ServerStop&) = delete;

private:
    std::string dir_;
};

// Kills the board server of the bus at dir with SIGKILL, as a crash would, and
// waits until it is gone; false when none runs.
bool KillServer(const std::string& dir);

// A hold on a simulated board as another program has it: a connection to the
// board server under a session of its own, which lets go when it closes.
class OtherProgramHold {
public:
    // 0 with *hold set; 170 when somebody else holds the board, 1167 without one.
    static uint32_t Take(const std::string& dir, unsigned index,
                         std::unique_ptr<OtherProgramHold>* hold);
    ~OtherProgramHold();

private:
    explicit OtherProgramHold(std::unique_ptr<simbus::ServerConnection> connection);

    std::unique_ptr<simbus::ServerConnection> connection_;
};
