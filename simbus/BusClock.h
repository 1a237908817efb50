#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace simbus {

// Milliseconds on the monotonic clock, which every process on the machine shares.
int64_t NowMs();

// The bus clock, which board time follows: it runs with the monotonic clock
// until held; a held clock moves only when advanced, so a run is repeatable.
// Any thread may use it.
class BusClock {
public:
    using Monotonic = std::function<int64_t()>;

    // Starts at busMs, held or running from there.
    BusClock(Monotonic monotonic, bool held, int64_t busMs);

    int64_t NowMs() const;
    bool Held() const;
    void Hold();
    // Runs on from where it was held, without a jump.
    void Run();
    // Moves a held clock on; false when it runs.
    bool Advance(int64_t ms);

private:
    Monotonic monotonic_;
    mutable std::mutex mutex_;
    bool held_;
    int64_t ms_;  // held: bus time; running: bus time minus monotonic time
};

}  // namespace simbus
