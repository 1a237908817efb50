#include "UsbfsControl.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelvor {

int OpenUsbfsNode(uint8_t bus, uint8_t address) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    // A node that is not there is a device that has left.
    return errno == ENOENT ? LIBUSB_ERROR_NO_DEVICE : LibusbErrorOfErrno(errno);
}

void CloseUsbfsNode(int fd) {
    ::close(fd);
}

int UsbfsControl(int fd, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 uint8_t* data, uint16_t length, unsigned timeoutMs) {
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = requestType;
    transfer.bRequest = request;
    transfer.wValue = value;
    transfer.wIndex = index;
    transfer.wLength = length;
    transfer.timeout = timeoutMs;
    transfer.data = data;
    int rc = 0;
    do {
        rc = ::ioctl(fd, USBDEVFS_CONTROL, &transfer);
    } while (rc < 0 && errno == EINTR);
    return rc >= 0 ? rc : LibusbErrorOfErrno(errno);
}

int LibusbErrorOfErrno(int error) {
    switch (error) {
        case EPIPE:
            return LIBUSB_ERROR_PIPE;
        case ETIMEDOUT:
            return LIBUSB_ERROR_TIMEOUT;
        case ENODEV:
        case ESHUTDOWN:
            return LIBUSB_ERROR_NO_DEVICE;
        case EACCES:
        case EPERM:
            return LIBUSB_ERROR_ACCESS;
        case EBUSY:
            return LIBUSB_ERROR_BUSY;
        case EOVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        case EINVAL:
            return LIBUSB_ERROR_INVALID_PARAM;
        case ENOMEM:
            return LIBUSB_ERROR_NO_MEM;
        case ENOENT:
        case ECONNRESET:
            return LIBUSB_ERROR_INTERRUPTED;
        default:
            return LIBUSB_ERROR_IO;
    }
}

}  // namespace kelvor
