#pragma once

#include <QEvent>
#include <QUuid>

#include <cstdint>
#include <string>

#include "DeviceChangeSource.h"
#include "KELVOR.h"

class QObject;

// Device-change broadcasts delivered to a receiver object as window messages, on
// the GUI thread, one at a time: udev events of the usb subsystem and the change
// feed of the device library.
namespace quorvel {

// A message sent or posted to a receiver: its event type is the message
// identifier, and it carries two parameters.
class WindowMessage : public QEvent {
public:
    WindowMessage(int message, uint32_t wParam, uintptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), wParam(wParam), lParam(lParam) {}

    const uint32_t wParam;
    const uintptr_t lParam;
};

// The identifier of the device-change broadcast; wParam holds a DeviceChangeCode.
int DeviceChangeMessage();

inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr uint32_t DeviceInterfaceFilterSize = 32;

// Which device interface class a receiver wants to hear about.
struct DeviceInterfaceFilter {
    uint32_t size = 0;
    uint32_t deviceType = 0;
    uint32_t reserved = 0;
    QUuid classGuid;
    std::u16string name;
};

struct DeviceNotification;
using HDEVNOTIFY = DeviceNotification*;

// Starts the broadcasts to recipient, which must live on the GUI thread and
// outlive the registration. Null for a filter other than a device interface one.
// The sources cannot tell interface classes apart, so every registered recipient
// hears of every board, once per event however often it registered.
HDEVNOTIFY RegisterDeviceNotification(QObject* recipient, const DeviceInterfaceFilter& filter,
                                      const KelvorChangeFeed& feed);
// False for a handle that is not registered (null included).
bool UnregisterDeviceNotification(HDEVNOTIFY handle);

}  // namespace quorvel
