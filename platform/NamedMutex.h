#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// A mutex shared by every process of the user, named by a string. The system
// releases it when a holder dies, so an abandoned mutex can be taken again.
class NamedMutex {
public:
    // Opens or creates the mutex; when that fails the mutex is not open, can
    // never be locked, and Failure says why.
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool IsOpen() const { return state_ != nullptr; }
    // Waits without a time limit; false when the mutex cannot be locked.
    bool Lock();
    // False when another holder has it or the mutex cannot be locked.
    bool TryLock();
    void Unlock();
    // Why the mutex cannot be locked; empty while it can.
    const std::string& Failure() const { return failure_; }

private:
    // What the system holds for the mutex.
    struct State;

    std::unique_ptr<State> state_;
    std::string failure_;
};

// Holds a named mutex for its lifetime, when it can be had.
class NamedMutexGuard {
public:
    explicit NamedMutexGuard(std::string_view name) : mutex_(name), held_(mutex_.Lock()) {}
    ~NamedMutexGuard() {
        if (held_) {
            mutex_.Unlock();
        }
    }
    NamedMutexGuard(const NamedMutexGuard&) = delete;
    NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

    // False when the mutex could not be taken; Failure says why.
    bool Held() const { return held_; }
    const std::string& Failure() const { return mutex_.Failure(); }

private:
    NamedMutex mutex_;
    bool held_;
};

}  // namespace quorvel
