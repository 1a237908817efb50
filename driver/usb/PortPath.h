#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// Where a device is plugged in: its bus and the hub ports leading to it. It stays
// the same when the device re-enumerates at a new address.
struct PortPath {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;

    auto operator<=>(const PortPath&) const = default;
    bool operator==(const PortPath&) const = default;

    // "1-2.4", as sysfs names it.
    std::string Text() const {
        std::string text = std::to_string(bus);
        char sep = '-';
        for (uint8_t port : ports) {
            text += sep;
            text += std::to_string(port);
            sep = '.';
        }
        return text;
    }
};

}  // namespace kelvor
