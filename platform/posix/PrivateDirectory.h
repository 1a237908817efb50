#pragma once

#include <string>

namespace quorvel::posix {

// A directory only this user can use: theirs, with no group or other permission,
// and not a symbolic link. It is opened first and checked through the descriptor,
// so the directory that was checked is the one that openat then uses.
class PrivateDirectory {
public:
    PrivateDirectory() = default;
    static PrivateDirectory Open(const std::string& path);
    ~PrivateDirectory();
    PrivateDirectory(PrivateDirectory&& other) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&& other) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    // A descriptor of the directory for openat; -1 while none is open.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The errno of the open or the examination that failed; 0 when the path was
    // reached, whether the directory was then accepted or refused.
    int Error() const { return error_; }
    // Why the directory is not open, naming its path; empty while it is open.
    const std::string& Failure() const { return failure_; }

private:
    PrivateDirectory(int fd, std::string path, int error, std::string failure);

    int fd_ = -1;
    std::string path_;
    int error_ = 0;
    std::string failure_;
};

}  // namespace quorvel::posix
