#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// SIGTERM, SIGINT and SIGHUP, which would end the program at once, caught and
// queued instead on a handle that becomes readable, so that an event loop can
// take them and close the program the way its user would. One instance at a
// time; the earlier handling of the signals comes back when it goes.
class QuitSignalPipe {
public:
    QuitSignalPipe();
    ~QuitSignalPipe();
    QuitSignalPipe(const QuitSignalPipe&) = delete;
    QuitSignalPipe& operator=(const QuitSignalPipe&) = delete;

    // -1 when the signals cannot be caught; FailureText then says why, and
    // they act as before.
    int Handle() const;
    const std::string& FailureText() const;
    // The signals caught since the last call, in the order they came.
    std::vector<int> TakeCaught();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
