#include "DeviceChangeSource.h"

#include <libudev.h>

#include <cstring>

namespace quorvel {

// A libudev monitor of the usb subsystem.
struct DeviceChangeSource::Monitor {
    Monitor(udev* library, udev_monitor* events) : context(library), monitor(events) {}
    ~Monitor() {
        udev_monitor_unref(monitor);
        udev_unref(context);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    udev* const context;
    udev_monitor* const monitor;
};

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
    udev* context = udev_new();
    if (context == nullptr) {
        failure_ = "udev is not available";
        return;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr) {
        failure_ = "cannot listen to udev events";
        udev_unref(context);
        return;
    }
    int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr);
    if (rc >= 0) {
        rc = udev_monitor_enable_receiving(monitor);
    }
    if (rc < 0) {
        failure_ = std::string("cannot listen to udev events: ") + std::strerror(-rc);
        udev_monitor_unref(monitor);
        udev_unref(context);
        return;
    }
    monitor_ = std::make_unique<Monitor>(context, monitor);
}

DeviceChangeSource::~DeviceChangeSource() = default;

int DeviceChangeSource::Descriptor() const {
    return monitor_ != nullptr ? udev_monitor_get_fd(monitor_->monitor) : -1;
}

std::optional<DeviceChangeCode> DeviceChangeSource::ReadEvent() {
    if (monitor_ == nullptr) {
        return std::nullopt;
    }
    udev_device* device = udev_monitor_receive_device(monitor_->monitor);
    if (device == nullptr) {
        return std::nullopt;
    }
    const char* action = udev_device_get_action(device);
    const DeviceChangeCode code = DeviceChangeCodeForAction(action != nullptr ? action : "");
    udev_device_unref(device);
    return code;
}

}  // namespace quorvel
