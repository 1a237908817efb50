#include "BoardHold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "KelvorHold.h"
#include "kelvor.h"

namespace simbus {

namespace {

std::string HoldFile(const std::string& dir, unsigned index) {
    char name[16];
    std::snprintf(name, sizeof name, "/hold-%02u", index);
    return dir + name;
}

}  // namespace

uint32_t BoardHold::Take(const std::string& dir, unsigned index, std::unique_ptr<BoardHold>* hold) {
    hold->reset();
    // Opened for reading only: closing it then wakes no change feed.
    const int fd =
        open(HoldFile(dir, index).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM ? KELVOR_ERROR_ACCESS_DENIED
                                                 : KELVOR_ERROR_IO_DEVICE;
    }
    if (const uint32_t code = kelvor::LockForHold(fd); code != KELVOR_SUCCESS) {
        return code;
    }
    hold->reset(new BoardHold(dir, fd));
    return KELVOR_SUCCESS;
}

BoardHold::BoardHold(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}

BoardHold::~BoardHold() {
    close(fd_);
}

}  // namespace simbus
