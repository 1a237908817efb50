#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// A command-line program's wait for input that the user ends: while the object
// lives, an interrupt or a termination request (SIGINT, SIGTERM) ends the
// wait instead of the process. The wait ends too once nobody reads the
// standard output any more (the reader of its pipe has gone), which a program
// that writes seldom would otherwise learn only at its next write.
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

    enum class Wake { Input, Stop, OutputGone, Failed };
    // Waits until a stop is asked for, the output has gone or one of handles
    // (the pollable handles other services give; -1 is none) has input, which
    // ready then marks.
    Wake Wait(std::span<const int> handles, std::vector<bool>& ready) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
