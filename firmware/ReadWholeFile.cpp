#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FirmwareDownload.h"

namespace quorvel {

namespace {

uint32_t CodeForErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            return KELVOR_ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return KELVOR_ERROR_ACCESS_DENIED;
        case ENOMEM:
            return KELVOR_ERROR_NOT_ENOUGH_MEMORY;
        case EISDIR:
            return KELVOR_ERROR_BAD_FILE_TYPE;
        case EWOULDBLOCK:
            return KELVOR_ERROR_SHARING_VIOLATION;
        default:
            return KELVOR_ERROR_IO_DEVICE;
    }
}

[[noreturn]] void ThrowFileError(const std::string& fileName, const char* what, int err) {
    throw FileError(CodeForErrno(err),
                    "Cannot " + std::string(what) + " \"" + fileName + "\": " + std::strerror(err));
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string TooLarge(const std::string& fileName) {
    return "\"" + fileName + "\" holds more than " + std::to_string(kMaxFirmwareFileBytes >> 20) +
           " MB, more than any firmware file";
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
    // Non-blocking, so that a pipe without a writer cannot hang the open.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        ThrowFileError(fileName, "open", errno);
    }
    const FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ThrowFileError(fileName, "examine", errno);
    }
    // Only a regular file can be read to its end without waiting on a writer.
    if (!S_ISREG(info.st_mode)) {
        throw FileError(KELVOR_ERROR_BAD_FILE_TYPE, "Cannot read \"" + fileName + "\": it is " +
                                                        KindOf(info.st_mode) +
                                                        "; save the image to a file first");
    }
    if (static_cast<uintmax_t>(info.st_size) > kMaxFirmwareFileBytes) {
        throw FileError(KELVOR_ERROR_FILE_TOO_LARGE, TooLarge(fileName));
    }
    // A shared lock keeps out writers that take the exclusive one while we read,
    // as a share mode that denies writing does; a held lock fails at once rather
    // than blocking the caller.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ThrowFileError(fileName, "lock", errno);
    }
    const auto sizeAtOpen = static_cast<size_t>(info.st_size);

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
        // A file that grows while it is read stops at the limit too.
        if (content.size() + static_cast<size_t>(n) > kMaxFirmwareFileBytes) {
            throw FileError(KELVOR_ERROR_FILE_TOO_LARGE, TooLarge(fileName));
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    if (content.size() < sizeAtOpen) {
        throw FileError(KELVOR_ERROR_IO_DEVICE, "\"" + fileName + "\" ended after " +
                                                    std::to_string(content.size()) + " of its " +
                                                    std::to_string(sizeAtOpen) + " bytes");
    }
    return content;
}

}  // namespace quorvel
