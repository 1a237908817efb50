#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Errors.h"
#include "FirmwareDownload.h"

namespace quorvel {

namespace {

[[noreturn]] void ThrowFileError(const std::string& fileName, const char* what, int err) {
    throw Error("Cannot " + std::string(what) + " \"" + fileName + "\": " + std::strerror(err));
}

// Closes the descriptor, which also drops the lock.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

ByteString ReadWholeFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowFileError(fileName, "open", errno);
    }
    const FileDescriptor file(fd);
    // A shared lock keeps out writers that take the exclusive one while we read,
    // as a share mode that denies writing does; a held lock fails at once rather
    // than blocking the caller.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ThrowFileError(fileName, "lock", errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ThrowFileError(fileName, "examine", errno);
    }
    const auto sizeAtOpen = static_cast<size_t>(info.st_size > 0 ? info.st_size : 0);

    ByteString content;
    content.reserve(sizeAtOpen);
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowFileError(fileName, "read", errno);
        }
        if (n == 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    if (content.size() < sizeAtOpen) {
        throw Error("\"" + fileName + "\" ended after " + std::to_string(content.size()) +
                    " of its " + std::to_string(sizeAtOpen) + " bytes");
    }
    return content;
}

}  // namespace quorvel
