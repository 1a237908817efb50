#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A mutex shared by every process of the user: an exclusive flock on a lock file
// named after the mutex in $XDG_RUNTIME_DIR (or a private per-user directory in
// $TMPDIR or /tmp). The system releases it when a holder dies.
class NamedMutex {
public:
    // Opens or creates the lock file; when that fails the mutex is not open and
    // locking it does nothing.
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Waits without a time limit.
    void Lock();
    // False when another holder has it.
    bool TryLock();
    void Unlock();

private:
    int fd_ = -1;
};

// Holds a named mutex for its lifetime.
class NamedMutexGuard {
public:
    explicit NamedMutexGuard(std::string_view name) : mutex_(name) { mutex_.Lock(); }
    ~NamedMutexGuard() { mutex_.Unlock(); }
    NamedMutexGuard(const NamedMutexGuard&) = delete;
    NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

private:
    NamedMutex mutex_;
};

// The lock file that stands for the named mutex.
std::string NamedMutexPath(std::string_view name);

}  // namespace quorvel
