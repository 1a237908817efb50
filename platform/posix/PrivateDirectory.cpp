#include "PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvel::posix {

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a directory with these attributes is not private; empty when it is.
std::string Refusal(const std::string& path, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return path + " is a symbolic link";
    }
    if (!S_ISDIR(info.st_mode)) {
        return path + " is not a directory";
    }
    if (info.st_uid != geteuid()) {
        return path + " belongs to another user";
    }
    if ((info.st_mode & 077) != 0) {
        return path + " is open to other users (mode " + ModeText(info.st_mode) + ")";
    }
    return {};
}

}  // namespace

PrivateDirectory PrivateDirectory::Open(const std::string& path) {
    // O_PATH with O_NOFOLLOW opens a symbolic link itself, which fstat then shows.
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return PrivateDirectory(-1, path, error,
                                "cannot open " + path + ": " + std::strerror(error));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return PrivateDirectory(-1, path, error,
                                "cannot examine " + path + ": " + std::strerror(error));
    }
    std::string refusal = Refusal(path, info);
    if (!refusal.empty()) {
        close(fd);
        return PrivateDirectory(-1, path, 0, std::move(refusal));
    }
    return PrivateDirectory(fd, path, 0, {});
}

PrivateDirectory::PrivateDirectory(int fd, std::string path, int error, std::string failure)
    : fd_(fd), path_(std::move(path)), error_(error), failure_(std::move(failure)) {}

PrivateDirectory::~PrivateDirectory() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      error_(other.error_),
      failure_(std::move(other.failure_)) {}

PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = other.error_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

}  // namespace quorvel::posix
