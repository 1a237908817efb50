#include "UsbfsHold.h"

#include <KelvorHold.h>
#include <fcntl.h>
#include <kelvor.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace kelvor {

namespace {

uint32_t CodeForOpenErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return KELVOR_ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
        default:
            return KELVOR_ERROR_IO_DEVICE;
    }
}

}  // namespace

UsbfsHold::~UsbfsHold() {
    Release();
}

UsbfsHold::UsbfsHold(UsbfsHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

uint32_t UsbfsHold::Take(uint8_t bus, uint8_t address) {
    if (fd_ >= 0) {
        return KELVOR_SUCCESS;
    }
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned{bus}, unsigned{address});
    const int fd = open(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return CodeForOpenErrno(errno);
    }
    if (const uint32_t code = kelvor::LockForHold(fd); code != KELVOR_SUCCESS) {
        return code;
    }
    fd_ = fd;
    return KELVOR_SUCCESS;
}

void UsbfsHold::Release() {
    if (fd_ >= 0) {
        close(std::exchange(fd_, -1));
    }
}

}  // namespace kelvor
