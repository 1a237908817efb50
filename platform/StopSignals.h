#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// A command-line program's wait for input that the user ends: while the object
// lives, an interrupt or a termination request (SIGINT, SIGTERM) ends the
// wait instead of the process.
class StopSignals {
public:
    StopSignals();
    // The signals act again; one that arrived meanwhile is taken, not delivered.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the signals cannot be caught; FailureText then says why.
    bool IsOpen() const;
    const std::string& FailureText() const;

    enum class Wake { Input, Stop, Failed };
    // Waits until a stop is asked for or one of handles (the pollable handles
    // other services give; -1 is none) has input, which ready then marks.
    Wake Wait(std::span<const int> handles, std::vector<bool>& ready) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
