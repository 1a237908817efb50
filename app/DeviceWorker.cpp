#include "DeviceWorker.h"

#include <QWidget>

#include <exception>

#include "ErrorBox.h"

namespace quorvel {

namespace {

// One job's replies: emitted on the worker thread, queued to the receiver,
// which drops them when it is destroyed first.
class ReplyRelay : public QObject {
    Q_OBJECT

signals:
    void Reply(const std::function<void()>& result);
};

}  // namespace

TDeviceWorker::TDeviceWorker(const TKelvorBinding& lib) : lib_(lib), queue_(new QObject) {
    thread_.setObjectName(QStringLiteral("DeviceWorker"));
    queue_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, queue_, &QObject::deleteLater);
    thread_.start();
}

TDeviceWorker::~TDeviceWorker() {
    Queue([this] { thread_.quit(); });
    thread_.wait();
}

void TDeviceWorker::Queue(std::function<void()> work) {
    QMetaObject::invokeMethod(queue_, std::move(work), Qt::QueuedConnection);
}

void TDeviceWorker::Post(QWidget* receiver, DeviceJob job) {
    auto* relay = new ReplyRelay;
    QObject::connect(
        relay, &ReplyRelay::Reply, receiver,
        [receiver](const std::function<void()>& result) { RunGuarded(receiver, result); },
        Qt::QueuedConnection);
    relay->moveToThread(&thread_);
    Queue([this, relay, job = std::move(job)] {
        const DeviceReply reply = [relay](std::function<void()> result) {
            emit relay->Reply(result);
        };
        try {
            job(lib_, reply);
        } catch (...) {
            reply([error = std::current_exception()] { std::rethrow_exception(error); });
        }
        delete relay;
    });
}

void TDeviceWorker::Run(std::function<void(const TKelvorBinding& lib)> job) {
    Queue([this, job = std::move(job)] { job(lib_); });
}

}  // namespace quorvel

#include "DeviceWorker.moc"
