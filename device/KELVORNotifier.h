#pragma once

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

#include "DeviceNotification.h"
#include "KELVOR.h"

namespace quorvel {

class TKELVORNotifier;
using TNotifyEvent = std::function<void(TKELVORNotifier* sender)>;

// Device interface classes of the boards' driver.
inline const QUuid KelvorInterfaceClassA{"{D52D27E3-CF76-25EB-72EA-596F2234C0E1}"};
inline const QUuid KelvorInterfaceClassB{"{88D87F5A-EA16-93FC-2165-39C91C36C96E}"};

// The two parameters of every message the notifier posts to itself; the default
// actions run only for messages that carry them.
inline constexpr uint32_t NotifierTagFirst = 0x4B4C564EU;
inline constexpr uint32_t NotifierTagSecond = 0x51525643U;

// Identifiers of the messages the notifier posts to itself, registered once per
// process in this order.
struct NotifierMessages {
    int TM_DEVICEREMOVAL;
    int TM_DEVNODES_CHANGED;
    int TM_DEVICEARRIVAL;
};
const NotifierMessages& RegisteredNotifierMessages();

// Turns the device-change broadcasts that reach its hidden receiver into three
// events on the GUI thread. Removals and device-node changes are posted back to
// the receiver and handled after the broadcast; arrivals run OnArriving at once.
// Without a handler, a default action can close the library's devices and have it
// enumerate again. The events must not throw.
class TKELVORNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool defaultRemoval MEMBER defaultRemoval)
    Q_PROPERTY(bool defaultChange MEMBER defaultChange)
    Q_PROPERTY(bool defaultArrival MEMBER defaultArrival)

public:
    // lib must outlive the notifier.
    TKELVORNotifier(const TKelvorBinding& lib, const KelvorChangeFeed& feed, QObject* owner);
    ~TKELVORNotifier() override;

    TNotifyEvent OnRemoved;
    TNotifyEvent OnChange;
    TNotifyEvent OnArriving;
    bool defaultRemoval = false;
    bool defaultChange = false;
    bool defaultArrival = false;
    // Runs the default actions' library calls; without it they run at once.
    // The window hands them to its device worker, in order with its own.
    using LibraryCall = std::function<void(const TKelvorBinding& lib)>;
    std::function<void(LibraryCall call)> RunOnLibrary;

    // Registers for both interface classes, replacing an earlier registration;
    // 1 without a receiver, else 0.
    uint32_t StartWatching();
    // The hidden receiver's event handler: device-change broadcasts and the
    // notifier's own messages; anything else goes to the receiver's default.
    bool NotifierWndProc(QEvent* message);
    // The hidden receiver, standing for the notifier's window.
    QObject* Handle() const;

private:
    class Window;

    HDEVNOTIFY RegisterInterfaceNotification(QObject* window, const QUuid& classGuid);
    void Post(int message);
    bool HasTagPair(const QEvent* message) const;
    void HandleRemoval(const QEvent* message);
    void HandleChange(const QEvent* message);
    void HandleArrival(const QEvent* message);
    void CloseAndEnumerate();
    void CallLibrary(LibraryCall call);

    const TKelvorBinding lib_;
    const KelvorChangeFeed feed_;
    std::unique_ptr<Window> window_;
    HDEVNOTIFY notifyA_ = nullptr;
    HDEVNOTIFY notifyB_ = nullptr;
};

}  // namespace quorvel
