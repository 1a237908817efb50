#include "ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ErrnoCode.h"

namespace quorvel {

namespace {

bool Fail(FileFailure* failure) {
    const int error = errno;
    *failure = {posix::CodeForErrno(error), std::strerror(error)};
    return false;
}

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::Directory;
    }
    if (S_ISFIFO(mode)) {
        return FileKind::Pipe;
    }
    if (S_ISCHR(mode)) {
        return FileKind::CharacterDevice;
    }
    if (S_ISSOCK(mode)) {
        return FileKind::Socket;
    }
    return FileKind::Other;
}

}  // namespace

// A descriptor; closing it also drops the lock.
struct ReadOnlyFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle() { close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    const int fd;
};

ReadOnlyFile::ReadOnlyFile() = default;
ReadOnlyFile::~ReadOnlyFile() = default;

bool ReadOnlyFile::Open(const std::string& path, FileFailure* failure) {
    handle_.reset();
    // Non-blocking, so that a pipe without a writer cannot hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return Fail(failure);
    }
    handle_ = std::make_unique<Handle>(fd);
    return true;
}

bool ReadOnlyFile::Examine(FileKind* kind, uint64_t* size, FileFailure* failure) const {
    struct stat info {};
    if (fstat(handle_->fd, &info) != 0) {
        return Fail(failure);
    }
    *kind = KindOf(info.st_mode);
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool ReadOnlyFile::DenyWriters(FileFailure* failure) {
    // A shared lock keeps out the writers that take the exclusive one; a held lock
    // fails at once rather than blocking the caller.
    return flock(handle_->fd, LOCK_SH | LOCK_NB) == 0 || Fail(failure);
}

bool ReadOnlyFile::Read(std::span<char> buffer, size_t* count, FileFailure* failure) {
    for (;;) {
        const ssize_t n = read(handle_->fd, buffer.data(), buffer.size());
        if (n >= 0) {
            *count = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            return Fail(failure);
        }
    }
}

}  // namespace quorvel
