#include "NamedMutexDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A descriptor of dir when it is a real directory of this user that no one else
// can use; else -1, and failure says why.
int OpenPrivate(const std::string& dir, std::string& failure) {
    const int fd = open(dir.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        failure = "cannot open " + dir + ": " + std::strerror(error);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        failure = "cannot examine " + dir + ": " + std::strerror(error);
    } else if (S_ISLNK(info.st_mode)) {
        failure = dir + " is a symbolic link";
    } else if (!S_ISDIR(info.st_mode)) {
        failure = dir + " is not a directory";
    } else if (info.st_uid != geteuid()) {
        failure = dir + " belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
        failure = dir + " is open to other users (mode " + ModeText(info.st_mode) + ")";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

std::string FallbackPath() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/quorvel-" + std::to_string(geteuid());
}

}  // namespace

LockDirectory LockDirectory::Open() {
    std::string refused;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string failure;
        const int fd = OpenPrivate(runtime, failure);
        if (fd >= 0) {
            return LockDirectory(fd, runtime, {});
        }
        refused = failure + "; ";
    }
    const std::string fallback = FallbackPath();
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return LockDirectory(-1, fallback,
                             refused + "cannot create " + fallback + ": " + std::strerror(error));
    }
    std::string failure;
    const int fd = OpenPrivate(fallback, failure);
    return LockDirectory(fd, fallback, fd >= 0 ? std::string() : refused + failure);
}

LockDirectory::LockDirectory(int fd, std::string path, std::string failure)
    : fd_(fd), path_(std::move(path)), failure_(std::move(failure)) {}

LockDirectory::~LockDirectory() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace quorvel
