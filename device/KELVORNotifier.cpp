#include "KELVORNotifier.h"

#include <QCoreApplication>

namespace quorvel {

// Stands for the notifier's invisible top-level window: it hears every
// broadcast and hands each event to the notifier's window procedure.
class TKELVORNotifier::Window : public QObject {
public:
    explicit Window(TKELVORNotifier& notifier) : notifier_(notifier) {}
    bool DefWindowProc(QEvent* message) { return QObject::event(message); }

protected:
    bool event(QEvent* message) override { return notifier_.NotifierWndProc(message); }

private:
    TKELVORNotifier& notifier_;
};

const NotifierMessages& RegisteredNotifierMessages() {
    static const NotifierMessages messages = [] {
        NotifierMessages m{};
        m.TM_DEVICEREMOVAL = QEvent::registerEventType();
        m.TM_DEVNODES_CHANGED = QEvent::registerEventType();
        m.TM_DEVICEARRIVAL = QEvent::registerEventType();
        return m;
    }();
    return messages;
}

TKELVORNotifier::TKELVORNotifier(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
                                 QObject* owner)
    : QObject(owner), lib_(lib), feed_(feed), window_(std::make_unique<Window>(*this)) {
    RegisteredNotifierMessages();
}

TKELVORNotifier::~TKELVORNotifier() {
    UnregisterDeviceNotification(notifyA_);
    UnregisterDeviceNotification(notifyB_);
    window_.reset();
}

uint32_t TKELVORNotifier::StartWatching() {
    if (window_ == nullptr) {
        return 1;
    }
    UnregisterDeviceNotification(notifyA_);
    UnregisterDeviceNotification(notifyB_);
    notifyA_ = RegisterInterfaceNotification(window_.get(), KelvorInterfaceClassA);
    notifyB_ = RegisterInterfaceNotification(window_.get(), KelvorInterfaceClassB);
    return 0;
}

QObject* TKELVORNotifier::Handle() const {
    return window_.get();
}

HDEVNOTIFY TKELVORNotifier::RegisterInterfaceNotification(QObject* window, const QUuid& classGuid) {
    DeviceInterfaceFilter filter;
    filter.size = DeviceInterfaceFilterSize;
    filter.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    filter.reserved = 0;
    filter.classGuid = classGuid;
    return RegisterDeviceNotification(window, filter, feed_);
}

bool TKELVORNotifier::NotifierWndProc(QEvent* message) {
    const NotifierMessages& ids = RegisteredNotifierMessages();
    const int type = message->type();
    if (type == DeviceChangeMessage()) {
        switch (static_cast<const WindowMessage*>(message)->wParam) {
            case DBT_DEVNODES_CHANGED:
                Post(ids.TM_DEVNODES_CHANGED);
                break;
            case DBT_DEVICEARRIVAL:
                if (OnArriving) {
                    OnArriving(this);
                } else {
                    Post(ids.TM_DEVICEARRIVAL);
                }
                break;
            case DBT_DEVICEREMOVECOMPLETE:
                Post(ids.TM_DEVICEREMOVAL);
                break;
            default:
                break;
        }
        return true;
    }
    if (type == ids.TM_DEVICEREMOVAL) {
        HandleRemoval(message);
        return true;
    }
    if (type == ids.TM_DEVNODES_CHANGED) {
        HandleChange(message);
        return true;
    }
    if (type == ids.TM_DEVICEARRIVAL) {
        HandleArrival(message);
        return true;
    }
    return window_->DefWindowProc(message);
}

void TKELVORNotifier::Post(int message) {
    QCoreApplication::postEvent(window_.get(),
                                new WindowMessage(message, NotifierTagFirst, NotifierTagSecond));
}

bool TKELVORNotifier::HasTagPair(const QEvent* message) const {
    const auto* m = dynamic_cast<const WindowMessage*>(message);
    return m != nullptr && m->wParam == NotifierTagFirst && m->lParam == NotifierTagSecond;
}

void TKELVORNotifier::HandleRemoval(const QEvent* message) {
    if (OnRemoved) {
        OnRemoved(this);
    } else if (defaultRemoval && HasTagPair(message)) {
        CloseAndEnumerate();
    }
}

void TKELVORNotifier::HandleChange(const QEvent* message) {
    if (OnChange) {
        OnChange(this);
    } else if (defaultChange && HasTagPair(message)) {
        CloseAndEnumerate();
    }
}

void TKELVORNotifier::HandleArrival(const QEvent* message) {
    if (OnArriving) {
        OnArriving(this);
    } else if (defaultArrival && HasTagPair(message)) {
        CallLibrary([](const TKelvorBinding& lib) { lib.Devices(); });
    }
}

void TKELVORNotifier::CloseAndEnumerate() {
    CallLibrary([](const TKelvorBinding& lib) {
        for (uint32_t device = 0; device < kMaxDevices; ++device) {
            lib.CloseDevice(device);
        }
        lib.Devices();
    });
}

void TKELVORNotifier::CallLibrary(LibraryCall call) {
    if (RunOnLibrary) {
        RunOnLibrary(std::move(call));
    } else {
        call(lib_);
    }
}

}  // namespace quorvel
