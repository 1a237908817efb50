#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvel {

namespace {

bool IsDirectory(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory only this user can enter, or the empty text.
std::string PrivateTempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    const std::string dir = base + "/quorvel-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return {};
    }
    return dir;
}

std::string LockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsDirectory(runtime)) {
        return runtime;
    }
    return PrivateTempDirectory();
}

int Flock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::string NamedMutexPath(std::string_view name) {
    const std::string dir = LockDirectory();
    if (dir.empty()) {
        return {};
    }
    std::string file(name);
    for (char& c : file) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return dir + "/" + file + ".lock";
}

NamedMutex::NamedMutex(std::string_view name) {
    const std::string path = NamedMutexPath(name);
    if (!path.empty()) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void NamedMutex::Lock() {
    if (fd_ >= 0) {
        Flock(fd_, LOCK_EX);
    }
}

bool NamedMutex::TryLock() {
    return fd_ < 0 || Flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void NamedMutex::Unlock() {
    if (fd_ >= 0) {
        Flock(fd_, LOCK_UN);
    }
}

}  // namespace quorvel
