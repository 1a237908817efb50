#include "DeviceChangeSource.h"

#include <libudev.h>

#include <cstring>

namespace quorvel {

DeviceChangeCode DeviceChangeCodeForAction(std::string_view action) {
    if (action == "add") {
        return DBT_DEVICEARRIVAL;
    }
    if (action == "remove") {
        return DBT_DEVICEREMOVECOMPLETE;
    }
    return DBT_DEVNODES_CHANGED;
}

DeviceChangeSource::DeviceChangeSource() {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        failure_ = "udev is not available";
        return;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor == nullptr) {
        failure_ = "cannot listen to udev events";
        return;
    }
    int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr);
    if (rc >= 0) {
        rc = udev_monitor_enable_receiving(monitor);
    }
    if (rc < 0) {
        failure_ = std::string("cannot listen to udev events: ") + std::strerror(-rc);
        udev_monitor_unref(monitor);
        return;
    }
    monitor_ = monitor;
}

DeviceChangeSource::~DeviceChangeSource() {
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

int DeviceChangeSource::Descriptor() const {
    return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

std::optional<DeviceChangeCode> DeviceChangeSource::ReadEvent() {
    if (monitor_ == nullptr) {
        return std::nullopt;
    }
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) {
        return std::nullopt;
    }
    const char* action = udev_device_get_action(device);
    DeviceChangeCode code = DeviceChangeCodeForAction(action != nullptr ? action : "");
    udev_device_unref(device);
    return code;
}

}  // namespace quorvel
