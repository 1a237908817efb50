#include "UnsafeDirectories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::test {

namespace {

constexpr uid_t kNobody = 65534;

bool Failed(const char* what, const std::string& path) {
    ADD_FAILURE() << what << " " << path << ": " << std::strerror(errno);
    return false;
}

bool DirectoryWithMode(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0) {
        return Failed("cannot make", path);
    }
    return true;
}

bool LinkToPrivateDirectory(const std::string& path) {
    const std::string target = path + ".target";
    if (mkdir(target.c_str(), 0700) != 0 || symlink(target.c_str(), path.c_str()) != 0) {
        return Failed("cannot link", path);
    }
    return true;
}

bool PlainFile(const std::string& path) {
    const int fd = creat(path.c_str(), 0600);
    if (fd < 0) {
        return Failed("cannot create", path);
    }
    close(fd);
    return true;
}

}  // namespace

bool OpenToEveryone(const std::string& path) {
    return DirectoryWithMode(path, 0777);
}

bool OfAnotherUser(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) {
        return Failed("cannot make", path);
    }
    if (chown(path.c_str(), kNobody, kNobody) != 0) {
        if (errno != EPERM) {
            return Failed("cannot chown", path);
        }
        rmdir(path.c_str());
        return false;
    }
    return true;
}

void PrintTo(const UnsafeDirectory& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<UnsafeDirectory> UnsafeDirectories = {
    {"OpenToEveryone", "is open to other users (mode 0777)", OpenToEveryone},
    {"GroupCanEnter", "is open to other users (mode 0710)",
     [](const std::string& path) { return DirectoryWithMode(path, 0710); }},
    {"StickyAndShared", "is open to other users (mode 1777)",
     [](const std::string& path) { return DirectoryWithMode(path, 01777); }},
    {"OfAnotherUser", "belongs to another user", OfAnotherUser},
    {"SymbolicLink", "is a symbolic link", LinkToPrivateDirectory},
    {"PlainFile", "is not a directory", PlainFile},
};

}  // namespace quorvel::test
