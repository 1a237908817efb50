#pragma once

#include <string>
#include <string_view>

#include "PrivateDirectory.h"

namespace quorvel {

// The Linux side of NamedMutex: the directory that holds the lock files,
// $XDG_RUNTIME_DIR when it is a private directory of this user, else
// <$TMPDIR or /tmp>/quorvel-<uid>, created 0700 when missing and held to the same rule.
class LockDirectory {
public:
    static LockDirectory Open();

    bool IsOpen() const { return dir_.IsOpen(); }
    // A descriptor of the directory for openat; -1 when none could be used.
    int Fd() const { return dir_.Fd(); }
    const std::string& Path() const { return dir_.Path(); }
    // Why no directory could be used, naming each one refused; empty when one is open.
    const std::string& Failure() const { return failure_; }

private:
    LockDirectory(posix::PrivateDirectory dir, std::string failure);

    posix::PrivateDirectory dir_;
    std::string failure_;
};

// The name of the lock file that stands for the named mutex.
std::string LockFileName(std::string_view name);

// The lock file that stands for the named mutex; empty when there is no usable
// lock directory.
std::string NamedMutexPath(std::string_view name);

}  // namespace quorvel
