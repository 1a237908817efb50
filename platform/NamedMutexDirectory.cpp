#include "NamedMutexDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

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
        posix::PrivateDirectory dir = posix::PrivateDirectory::Open(runtime);
        if (dir.IsOpen()) {
            return LockDirectory(std::move(dir), {});
        }
        refused = dir.Failure() + "; ";
    }
    const std::string fallback = FallbackPath();
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return LockDirectory({},
                             refused + "cannot create " + fallback + ": " + std::strerror(error));
    }
    posix::PrivateDirectory dir = posix::PrivateDirectory::Open(fallback);
    std::string failure = dir.IsOpen() ? std::string() : refused + dir.Failure();
    return LockDirectory(std::move(dir), std::move(failure));
}

LockDirectory::LockDirectory(posix::PrivateDirectory dir, std::string failure)
    : dir_(std::move(dir)), failure_(std::move(failure)) {}

std::string LockFileName(std::string_view name) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return file + ".lock";
}

std::string NamedMutexPath(std::string_view name) {
    const LockDirectory dir = LockDirectory::Open();
    return dir.IsOpen() ? dir.Path() + "/" + LockFileName(name) : std::string();
}

}  // namespace quorvel
