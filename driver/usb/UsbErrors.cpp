#include "UsbErrors.h"

#include <kelvor.h>
#include <libusb.h>

namespace kelvor {

// libusb result                 system code
// LIBUSB_ERROR_PIPE             31   the device stalled the request
// LIBUSB_ERROR_TIMEOUT          121  no answer within the transfer timeout
// LIBUSB_ERROR_NO_DEVICE        1167 the device has left the bus
// LIBUSB_ERROR_NOT_FOUND        1167 the device node is gone
// LIBUSB_ERROR_ACCESS           5    no permission on the device node (udev rule missing)
// LIBUSB_ERROR_BUSY             170  another program or driver holds the device
// LIBUSB_ERROR_IO               1117 the transfer failed on the wire
// LIBUSB_ERROR_OVERFLOW         234  the device sent more than the buffer holds
// LIBUSB_ERROR_INVALID_PARAM    87   libusb rejected an argument
// LIBUSB_ERROR_NO_MEM           8    out of memory
// LIBUSB_ERROR_NOT_SUPPORTED    50   the platform cannot do the request
// LIBUSB_ERROR_INTERRUPTED      995  the transfer was cancelled
// LIBUSB_ERROR_OTHER and others 1117
uint32_t SystemCodeOf(int libusbResult) {
    if (libusbResult >= 0) {
        return KELVOR_SUCCESS;
    }
    switch (libusbResult) {
        case LIBUSB_ERROR_PIPE:
            return KELVOR_ERROR_GEN_FAILURE;
        case LIBUSB_ERROR_TIMEOUT:
            return KELVOR_ERROR_SEM_TIMEOUT;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_ACCESS:
            return KELVOR_ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_BUSY:
            return KELVOR_ERROR_BUSY;
        case LIBUSB_ERROR_OVERFLOW:
            return KELVOR_ERROR_MORE_DATA;
        case LIBUSB_ERROR_INVALID_PARAM:
            return KELVOR_ERROR_INVALID_PARAMETER;
        case LIBUSB_ERROR_NO_MEM:
            return KELVOR_ERROR_NOT_ENOUGH_MEMORY;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return KELVOR_ERROR_NOT_SUPPORTED;
        case LIBUSB_ERROR_INTERRUPTED:
            return KELVOR_ERROR_OPERATION_ABORTED;
        default:
            return KELVOR_ERROR_IO_DEVICE;
    }
}

}  // namespace kelvor
