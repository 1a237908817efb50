#include "SimServer.h"

#include <gtest/gtest.h>

#include "ServerConnection.h"
#include "kelvor.h"

ServerStop::~ServerStop() {
    bool running = false;
    std::string why;
    EXPECT_EQ(simbus::StopServer(dir_, &running, &why), 0u) << why;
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
