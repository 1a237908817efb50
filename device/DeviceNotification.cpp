#include "DeviceNotification.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <memory>
#include <vector>

#include "DeviceChangeSource.h"

namespace quorvel {

struct DeviceNotification {
    QObject* recipient;
    DeviceInterfaceFilter filter;
    int feedDescriptor;
};

namespace {

// The process's sources of device-change broadcasts; they stay attached while any
// registration lives.
class Broadcaster {
public:
    HDEVNOTIFY Register(QObject* recipient, const DeviceInterfaceFilter& filter,
                        const KelvorChangeFeed& feed);
    bool Unregister(HDEVNOTIFY handle);

private:
    struct FeedWatch {
        int descriptor;
        KelvorReadChangeFeedFn read;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    // Counts the dispatch in progress, so that notifiers detached by a receiver
    // are freed only once their own signal has returned.
    class Dispatch {
    public:
        explicit Dispatch(Broadcaster& b) : b_(b) { ++b_.dispatching_; }
        ~Dispatch() {
            if (--b_.dispatching_ == 0) {
                b_.retired_.clear();
            }
        }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        Broadcaster& b_;
    };

    void AttachUdev();
    void AttachFeed(int descriptor, KelvorReadChangeFeedFn read);
    void DetachUnused();
    void Retire(std::unique_ptr<QSocketNotifier> notifier);
    void ReadUdev();
    void ReadFeed(KelvorReadChangeFeedFn read);
    void Broadcast(DeviceChangeCode code);
    bool IsRegistered(const QObject* recipient) const;

    std::vector<std::unique_ptr<DeviceNotification>> registrations_;
    std::unique_ptr<DeviceChangeSource> udev_;
    std::unique_ptr<QSocketNotifier> udevNotifier_;
    std::vector<FeedWatch> feeds_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;
    int dispatching_ = 0;
};

Broadcaster& TheBroadcaster() {
    static Broadcaster broadcaster;
    return broadcaster;
}

HDEVNOTIFY Broadcaster::Register(QObject* recipient, const DeviceInterfaceFilter& filter,
                                 const KelvorChangeFeed& feed) {
    if (recipient == nullptr || filter.size != DeviceInterfaceFilterSize ||
        filter.deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
        return nullptr;
    }
    int descriptor = feed.GetChangeFeed != nullptr ? feed.GetChangeFeed() : -1;
    AttachUdev();
    if (descriptor >= 0 && feed.ReadChangeFeed != nullptr) {
        AttachFeed(descriptor, feed.ReadChangeFeed);
    } else {
        descriptor = -1;
    }
    registrations_.push_back(
        std::make_unique<DeviceNotification>(DeviceNotification{recipient, filter, descriptor}));
    return registrations_.back().get();
}

bool Broadcaster::Unregister(HDEVNOTIFY handle) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [handle](const auto& r) { return r.get() == handle; });
    if (handle == nullptr || it == registrations_.end()) {
        return false;
    }
    registrations_.erase(it);
    DetachUnused();
    return true;
}

void Broadcaster::AttachUdev() {
    if (udev_ != nullptr) {
        return;
    }
    udev_ = std::make_unique<DeviceChangeSource>();
    if (udev_->IsOpen()) {
        udevNotifier_ =
            std::make_unique<QSocketNotifier>(udev_->Descriptor(), QSocketNotifier::Read);
        QObject::connect(udevNotifier_.get(), &QSocketNotifier::activated, [this] { ReadUdev(); });
    }
}

void Broadcaster::AttachFeed(int descriptor, KelvorReadChangeFeedFn read) {
    if (std::any_of(feeds_.begin(), feeds_.end(),
                    [descriptor](const FeedWatch& f) { return f.descriptor == descriptor; })) {
        return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, read] { ReadFeed(read); });
    feeds_.push_back(FeedWatch{descriptor, read, std::move(notifier)});
}

void Broadcaster::DetachUnused() {
    for (auto it = feeds_.begin(); it != feeds_.end();) {
        int descriptor = it->descriptor;
        bool used =
            std::any_of(registrations_.begin(), registrations_.end(),
                        [descriptor](const auto& r) { return r->feedDescriptor == descriptor; });
        if (used) {
            ++it;
        } else {
            Retire(std::move(it->notifier));
            it = feeds_.erase(it);
        }
    }
    if (registrations_.empty()) {
        Retire(std::move(udevNotifier_));
        udev_.reset();
    }
}

void Broadcaster::Retire(std::unique_ptr<QSocketNotifier> notifier) {
    if (notifier == nullptr) {
        return;
    }
    notifier->setEnabled(false);
    if (dispatching_ > 0) {
        retired_.push_back(std::move(notifier));
    }
}

void Broadcaster::ReadUdev() {
    Dispatch dispatch(*this);
    if (udev_ == nullptr) {
        return;
    }
    if (std::optional<DeviceChangeCode> code = udev_->ReadEvent()) {
        Broadcast(*code);
    }
}

void Broadcaster::ReadFeed(KelvorReadChangeFeedFn read) {
    Dispatch dispatch(*this);
    uint32_t changes = read();
    // A board that re-enumerated left before it came back.
    if ((changes & KELVOR_CHANGE_REMOVAL) != 0) {
        Broadcast(DBT_DEVICEREMOVECOMPLETE);
    }
    if ((changes & KELVOR_CHANGE_ARRIVAL) != 0) {
        Broadcast(DBT_DEVICEARRIVAL);
    }
}

void Broadcaster::Broadcast(DeviceChangeCode code) {
    std::vector<QObject*> recipients;
    for (const auto& r : registrations_) {
        if (std::find(recipients.begin(), recipients.end(), r->recipient) == recipients.end()) {
            recipients.push_back(r->recipient);
        }
    }
    for (QObject* recipient : recipients) {
        // A receiver may end another's registration while it handles the broadcast.
        if (IsRegistered(recipient)) {
            WindowMessage message(DeviceChangeMessage(), code, 0);
            QCoreApplication::sendEvent(recipient, &message);
        }
    }
}

bool Broadcaster::IsRegistered(const QObject* recipient) const {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [recipient](const auto& r) { return r->recipient == recipient; });
}

}  // namespace

int DeviceChangeMessage() {
    static const int message = QEvent::registerEventType();
    return message;
}

HDEVNOTIFY RegisterDeviceNotification(QObject* recipient, const DeviceInterfaceFilter& filter,
                                      const KelvorChangeFeed& feed) {
    return TheBroadcaster().Register(recipient, filter, feed);
}

bool UnregisterDeviceNotification(HDEVNOTIFY handle) {
    return TheBroadcaster().Unregister(handle);
}

}  // namespace quorvel
