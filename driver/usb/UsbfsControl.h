#pragma once

#include <cstdint>

namespace kelvor {

// Control transfers straight through the Linux usbfs node of a device, one
// synchronous ioctl each, with results in libusb's terms (a byte count or a
// LIBUSB_ERROR_* value) so that they map to system codes the same way.

// Opens /dev/bus/usb/BBB/DDD for reading and writing; the descriptor or an error.
int OpenUsbfsNode(uint8_t bus, uint8_t address);
void CloseUsbfsNode(int fd);
int UsbfsControl(int fd, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 uint8_t* data, uint16_t length, unsigned timeoutMs);
// The libusb error an errno from opening the node or from a transfer stands for.
int LibusbErrorOfErrno(int error);

}  // namespace kelvor
