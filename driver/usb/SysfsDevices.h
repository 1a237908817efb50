#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "PortPath.h"

namespace kelvor {

// A USB device below a root hub as sysfs shows it.
struct SysfsUsbDevice {
    PortPath port;
    uint8_t address = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// The devices listed in /sys/bus/usb/devices, root hubs and interfaces left out.
// A device whose attributes cannot be read (it is leaving) is left out too.
std::vector<SysfsUsbDevice> ListUsbDevices();

// The port path a sysfs device name stands for: "1-2.4" is bus 1, ports 2 and 4.
// Root hubs ("usb1") and interfaces ("1-2:1.0") have none.
std::optional<PortPath> PortOfSysfsName(std::string_view name);

}  // namespace kelvor
