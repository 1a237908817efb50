/* Taking a board hold on an open descriptor, for both device libraries. */
#ifndef KELVOR_HOLD_H
#define KELVOR_HOLD_H

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kelvor.h"

namespace kelvor {

// An exclusive, non-blocking flock on fd: 0, or 170 when another process holds
// it (1117 for anything else); fd is closed when the lock is not had.
inline uint32_t LockForHold(int fd) {
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        return KELVOR_SUCCESS;
    }
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? uint32_t{KELVOR_ERROR_BUSY} : uint32_t{KELVOR_ERROR_IO_DEVICE};
}

}  // namespace kelvor

#endif /* KELVOR_HOLD_H */
