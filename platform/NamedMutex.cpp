#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "NamedMutexDirectory.h"

namespace quorvel {

// An exclusive flock on a lock file named after the mutex in the lock directory.
struct NamedMutex::State {
    State(int descriptor, std::string lockPath) : fd(descriptor), path(std::move(lockPath)) {}
    ~State() { close(fd); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // False, with *failure filled unless another holder has the lock, when it fails.
    bool Flock(int operation, std::string* failure) const {
        int rc;
        do {
            rc = flock(fd, operation);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            failure->clear();
        } else if (errno != EWOULDBLOCK) {
            const int error = errno;
            *failure = "cannot lock " + path + ": " + std::strerror(error);
        }
        return rc == 0;
    }

    const int fd;
    const std::string path;
};

NamedMutex::NamedMutex(std::string_view name) {
    const LockDirectory dir = LockDirectory::Open();
    if (!dir.IsOpen()) {
        failure_ = "no private directory for lock files: " + dir.Failure();
        return;
    }
    const std::string file = LockFileName(name);
    const std::string path = dir.Path() + "/" + file;
    const int fd = openat(dir.Fd(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        failure_ = "cannot open the lock file " + path + ": " + std::strerror(error);
        return;
    }
    state_ = std::make_unique<State>(fd, path);
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::Lock() {
    return state_ != nullptr && state_->Flock(LOCK_EX, &failure_);
}

bool NamedMutex::TryLock() {
    return state_ != nullptr && state_->Flock(LOCK_EX | LOCK_NB, &failure_);
}

void NamedMutex::Unlock() {
    if (state_ != nullptr) {
        state_->Flock(LOCK_UN, &failure_);
    }
}

}  // namespace quorvel
