#include "ErrnoCode.h"

#include <cerrno>

#include "kelvor.h"

namespace quorvel::posix {

uint32_t CodeForErrno(int error) {
    switch (error) {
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

}  // namespace quorvel::posix
