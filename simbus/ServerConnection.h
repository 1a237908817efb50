#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SimProtocol.h"

namespace simbus {

// Whether a client that finds no server starts one.
enum class Start { IfNone, Never };

// The session this process's connections share: the server lets go of the
// process's holds when the last of them closes. A forked child gets its own.
uint64_t SessionId();

// One connection to the board server of a bus, past the hello. A client that
// finds no server starts one, detached, from the quorvel-sim beside its own
// program or library; when several start one at once, one serves and the
// others connect to it.
class ServerConnection {
public:
    // 0 with *connection set; 2 when no server runs and start is Never, else the
    // code of the failure with *why. The connection belongs to this process's
    // session, or to another one (as another program's would).
    static uint32_t Connect(const std::string& dir, Start start,
                            std::unique_ptr<ServerConnection>* connection, std::string* why,
                            uint64_t session = SessionId());
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    int Fd() const { return fd_; }
    // Sends a request and waits for its answer; false when the server went away.
    bool Call(const protocol::Message& request, protocol::Message* answer);

private:
    explicit ServerConnection(int fd) : fd_(fd) {}

    int fd_;
};

// One request on one of this process's connections to the server of the bus at
// dir: 0 with *answer set, else the code of the failure with *why.
uint32_t Request(const std::string& dir, Start start, const protocol::Message& request,
                 protocol::Message* answer, std::string* why);

// Asks the server of the bus at dir to save every board and end, and waits for
// it to end; *running tells whether one ran.
uint32_t StopServer(const std::string& dir, bool* running, std::string* why);

}  // namespace simbus
