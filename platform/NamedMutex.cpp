#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NamedMutexDirectory.h"

namespace quorvel {

namespace {

std::string LockFileName(std::string_view name) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return file + ".lock";
}

}  // namespace

std::string NamedMutexPath(std::string_view name) {
    const LockDirectory dir = LockDirectory::Open();
    return dir.IsOpen() ? dir.Path() + "/" + LockFileName(name) : std::string();
}

NamedMutex::NamedMutex(std::string_view name) {
    const LockDirectory dir = LockDirectory::Open();
    if (!dir.IsOpen()) {
        failure_ = "no private directory for lock files: " + dir.Failure();
        return;
    }
    const std::string file = LockFileName(name);
    path_ = dir.Path() + "/" + file;
    fd_ = openat(dir.Fd(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int error = errno;
        failure_ = "cannot open the lock file " + path_ + ": " + std::strerror(error);
    }
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool NamedMutex::Flock(int operation) {
    if (fd_ < 0) {
        return false;
    }
    int rc;
    do {
        rc = flock(fd_, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        failure_.clear();
    } else if (errno != EWOULDBLOCK) {
        const int error = errno;
        failure_ = "cannot lock " + path_ + ": " + std::strerror(error);
    }
    return rc == 0;
}

bool NamedMutex::Lock() {
    return Flock(LOCK_EX);
}

bool NamedMutex::TryLock() {
    return Flock(LOCK_EX | LOCK_NB);
}

void NamedMutex::Unlock() {
    Flock(LOCK_UN);
}

}  // namespace quorvel
