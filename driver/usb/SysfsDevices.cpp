#include "SysfsDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace kelvor {

namespace {

constexpr char kDevicesDir[] = "/sys/bus/usb/devices";
// bLength, bDescriptorType, bcdUSB, class, subclass, protocol, bMaxPacketSize0.
constexpr size_t kVendorOffset = 8;
constexpr size_t kDeviceDescriptorSize = 18;
// USB 3 allows seven tiers of hubs below the root.
constexpr size_t kMaxPortDepth = 7;

// Up to `limit` bytes of one attribute file; empty when it does not read.
std::string ReadAttribute(const std::string& dir, const char* name, size_t limit) {
    const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string bytes(limit, '\0');
    size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, bytes.data() + done, limit - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

// A decimal number from 0 to 255 at the start of `text`.
std::optional<uint8_t> SmallNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

std::optional<SysfsUsbDevice> ReadDevice(const std::string& name) {
    std::optional<PortPath> port = PortOfSysfsName(name);
    if (!port) {
        return std::nullopt;
    }
    const std::string dir = std::string(kDevicesDir) + "/" + name;
    const std::optional<uint8_t> address = SmallNumber(ReadAttribute(dir, "devnum", 8));
    const std::string descriptor = ReadAttribute(dir, "descriptors", kDeviceDescriptorSize);
    if (!address || descriptor.size() < kDeviceDescriptorSize) {
        return std::nullopt;
    }
    return SysfsUsbDevice{std::move(*port), *address, Le16(descriptor, kVendorOffset),
                          Le16(descriptor, kVendorOffset + 2)};
}

}  // namespace

std::optional<PortPath> PortOfSysfsName(std::string_view name) {
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint8_t> bus = SmallNumber(name.substr(0, dash));
    if (!bus || std::to_string(*bus) != name.substr(0, dash)) {
        return std::nullopt;
    }
    PortPath port{*bus, {}};
    std::string_view rest = name.substr(dash + 1);
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        const std::optional<uint8_t> number = SmallNumber(part);
        if (!number || *number == 0 || std::to_string(*number) != part ||
            port.ports.size() == kMaxPortDepth) {
            return std::nullopt;
        }
        port.ports.push_back(*number);
        if (dot == std::string_view::npos) {
            return port;
        }
        rest = rest.substr(dot + 1);
    }
}

std::vector<SysfsUsbDevice> ListUsbDevices() {
    std::vector<SysfsUsbDevice> devices;
    DIR* dir = ::opendir(kDevicesDir);
    if (dir == nullptr) {
        return devices;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::optional<SysfsUsbDevice> device = ReadDevice(entry->d_name)) {
            devices.push_back(std::move(*device));
        }
    }
    ::closedir(dir);
    return devices;
}

}  // namespace kelvor
