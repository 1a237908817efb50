#include "KernelDriver.h"

#include <unistd.h>

#include <array>

namespace kelvor {

namespace {

std::string InterfaceName(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber) {
    return port.Text() + ":" + std::to_string(configuration) + "." +
           std::to_string(interfaceNumber);
}

}  // namespace

std::string KernelDriverName(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber) {
    const std::string link =
        "/sys/bus/usb/devices/" + InterfaceName(port, configuration, interfaceNumber) + "/driver";
    std::array<char, 256> target{};
    const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0) {
        return {};
    }
    const std::string path(target.data(), static_cast<size_t>(n));
    return path.substr(path.find_last_of('/') + 1);
}

std::string KernelDriverText(const PortPath& port, uint8_t configuration, uint8_t interfaceNumber) {
    const std::string name = InterfaceName(port, configuration, interfaceNumber);
    const std::string driver = KernelDriverName(port, configuration, interfaceNumber);
    if (driver.empty()) {
        return "Interface " + std::to_string(interfaceNumber) + " of the board at " + port.Text() +
               " is held by a kernel driver; free it by unbinding the driver of " + name +
               " under /sys/bus/usb/drivers.";
    }
    return "Interface " + std::to_string(interfaceNumber) + " of the board at " + port.Text() +
           " is held by the kernel driver " + driver + "; free it with 'echo " + name +
           " | sudo tee /sys/bus/usb/drivers/" + driver + "/unbind', or unload the driver with " +
           "'sudo modprobe -r " + driver + "'.";
}

}  // namespace kelvor
