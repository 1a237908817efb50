#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simbus {

class ServerConnection;

// Arrivals and removals on a bus, through one pollable descriptor: it becomes
// readable when the board server says a board arrived or left, and, while no
// server runs, when one starts.
class ChangeFeed {
public:
    // Watches the bus at dir through its server (started when none runs);
    // nullptr with *why when it cannot.
    static std::unique_ptr<ChangeFeed> Open(const std::string& dir, std::string* why = nullptr);
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    int Fd() const { return epollFd_; }
    const std::string& Directory() const { return dir_; }
    // Drains the descriptor; KELVOR_CHANGE_* bits for what happened since the
    // last call (a board that re-enumerated counts as a removal and an arrival).
    uint32_t Read();

private:
    using Seen = std::vector<std::pair<unsigned, uint64_t>>;

    ChangeFeed(std::string dir, int epollFd, int inotifyFd);
    // Subscribes to the server's notices; false when no server answers.
    bool Watch(bool start);
    void Unwatch();
    // The boards on the bus now; false when no server answers.
    bool Look(Seen* present) const;

    std::string dir_;
    int epollFd_;
    int inotifyFd_;
    std::unique_ptr<ServerConnection> watch_;
    Seen seen_;
};

}  // namespace simbus
