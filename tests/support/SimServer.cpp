#include "SimServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "ServerConnection.h"
#include "ServerSocket.h"
#include "kelvor.h"

ServerStop::~ServerStop() {
    bool running = false;
    std::string why;
    EXPECT_EQ(simbus::StopServer(dir_, &running, &why), 0u) << why;
}

bool KillServer(const std::string& dir) {
    const std::string lock = dir + "/" + simbus::kServerLock;
    pid_t pid = 0;
    if (!(std::ifstream(lock) >> pid) || pid <= 0 || kill(pid, SIGKILL) != 0) {
        return false;
    }
    // Not this process's child: it is gone once the system has reaped it.
    while (kill(pid, 0) == 0) {
        poll(nullptr, 0, 5);
    }
    return true;
}

uint32_t OtherProgramHold::Take(const std::string& dir, unsigned index,
                                std::unique_ptr<OtherProgramHold>* hold) {
    hold->reset();
    std::unique_ptr<simbus::ServerConnection> connection;
    // Any session but this process's own.
    if (const uint32_t code = simbus::ServerConnection::Connect(
            dir, simbus::Start::IfNone, &connection, nullptr, ~simbus::SessionId())) {
        return code;
    }
    simbus::protocol::Message answer;
    if (!connection->Call({{"op", "hold"}, {"index", index}}, &answer)) {
        return KELVOR_ERROR_IO_DEVICE;
    }
    if (const uint32_t code = simbus::protocol::Code(answer)) {
        return code;
    }
    hold->reset(new OtherProgramHold(std::move(connection)));
    return 0;
}

OtherProgramHold::OtherProgramHold(std::unique_ptr<simbus::ServerConnection> connection)
    : connection_(std::move(connection)) {}

OtherProgramHold::~OtherProgramHold() = default;
