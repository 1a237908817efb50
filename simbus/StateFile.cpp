#include "StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ErrnoCode.h"
#include "kelvor.h"

namespace simbus {

namespace {

using quorvel::posix::CodeForErrno;

// Temporary files are ".tmp-PID-XXXXXX", named after their writer.
constexpr char kTempPrefix[] = ".tmp-";
// A temporary file without its writer's number is a killed writer's after this long.
constexpr int64_t kUnnamedTempSeconds = 10;

uint32_t Fail(std::string* why, const std::string& text, int error) {
    if (why != nullptr) {
        *why = text + ": " + std::strerror(error);
    }
    return CodeForErrno(error);
}

bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int FlushDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// The writer's process number in a temporary file's name, if it has one.
bool WriterOf(const char* name, pid_t* pid) {
    const char* digits = name + sizeof kTempPrefix - 1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || errno != 0 || n <= 0 || n != static_cast<pid_t>(n)) {
        return false;
    }
    *pid = static_cast<pid_t>(n);
    return true;
}

bool IsStale(int dirFd, const char* name) {
    pid_t writer = 0;
    if (WriterOf(name, &writer)) {
        return kill(writer, 0) != 0 && errno == ESRCH;
    }
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec > kUnnamedTempSeconds;
}

}  // namespace

uint32_t ReadStateFile(const std::string& path, size_t limit, std::string* content,
                       std::string* why) {
    content->clear();
    // O_NONBLOCK: opening a FIFO without a writer returns at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return Fail(why, "cannot read " + path, errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return Fail(why, "cannot read " + path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        if (why != nullptr) {
            *why = path + " is not a regular file";
        }
        return KELVOR_ERROR_BAD_FILE_TYPE;
    }
    const auto tooLarge = [&] {
        close(fd);
        if (why != nullptr) {
            *why = path + " holds more than " + std::to_string(limit) + " bytes";
        }
        return KELVOR_ERROR_FILE_TOO_LARGE;
    };
    if (static_cast<uint64_t>(st.st_size) > limit) {
        return tooLarge();
    }
    content->reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            close(fd);
            content->clear();
            return Fail(why, "cannot read " + path, error);
        }
        if (n == 0) {
            break;
        }
        // A file that grows while it is read stops at the limit too.
        if (content->size() + static_cast<size_t>(n) > limit) {
            content->clear();
            return tooLarge();
        }
        content->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

uint32_t WriteStateFile(const std::string& dir, const std::string& name, const std::string& content,
                        Durability durability, std::string* why) {
    const bool flush = durability == Durability::PowerLoss;
    const std::string target = dir + "/" + name;
    std::string temp = dir + "/" + kTempPrefix + std::to_string(getpid()) + "-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return Fail(why, "cannot write " + target, errno);
    }
    if (!WriteAll(fd, content) || (flush && fsync(fd) != 0)) {
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        return Fail(why, "cannot write " + target, error);
    }
    if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return Fail(why, "cannot write " + target, error);
    }
    if (const int error = flush ? FlushDirectory(dir) : 0) {
        return Fail(why, "wrote " + target + " but cannot flush its directory", error);
    }
    return 0;
}

void RemoveStaleTemporaries(const std::string& dir) {
    DIR* entries = opendir(dir.c_str());
    if (entries == nullptr) {
        return;
    }
    const int dirFd = dirfd(entries);
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0 &&
            IsStale(dirFd, entry->d_name)) {
            unlinkat(dirFd, entry->d_name, 0);
        }
    }
    closedir(entries);
}

}  // namespace simbus
