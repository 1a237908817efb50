#pragma once

#include <cstdint>
#include <string>

#include "PortPath.h"

namespace kelvor {

// The name of the kernel driver bound to an interface, from the sysfs link
// /sys/bus/usb/devices/<port>:<configuration>.<interface>/driver; empty when
// the link cannot be read.
std::string KernelDriverName(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber);

// What the user is told when a kernel driver holds an interface: the driver by
// name and how to free the interface from it.
std::string KernelDriverText(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber);

}  // namespace kelvor
