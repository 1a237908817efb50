#pragma once

#include <string>

namespace quorvel {

// The directory that holds the named mutexes' lock files: $XDG_RUNTIME_DIR when it is
// a directory of this user that no one else can use, else <$TMPDIR or /tmp>/quorvel-<uid>,
// created 0700 when missing and held to the same rule. Symbolic links are never followed.
class LockDirectory {
public:
    static LockDirectory Open();
    ~LockDirectory();
    LockDirectory(const LockDirectory&) = delete;
    LockDirectory& operator=(const LockDirectory&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // A descriptor of the directory for openat; -1 when none could be used.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Why no directory could be used; empty when one is open.
    const std::string& Failure() const { return failure_; }

private:
    LockDirectory(int fd, std::string path, std::string failure);

    int fd_;
    std::string path_;
    std::string failure_;
};

}  // namespace quorvel
