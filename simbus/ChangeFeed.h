#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simbus {

// Arrivals and removals on a bus, through one pollable descriptor: it becomes
// readable when the bus table changes or when a re-enumerating board is due back.
class ChangeFeed {
public:
    // Watches the existing bus at dir; nullptr with *why when it cannot.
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

    ChangeFeed(std::string dir, int epollFd, int inotifyFd, int timerFd);
    // The boards on the bus now, and the timer set for the next one due back.
    bool Look(Seen* present);

    std::string dir_;
    int epollFd_;
    int inotifyFd_;
    int timerFd_;
    Seen seen_;
};

}  // namespace simbus
