#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <utility>

#include "KelvorBinding.h"

class QWidget;

namespace quorvel {

// Hands a closure from the worker thread to the thread of a receiver.
using DeviceReply = std::function<void(std::function<void()>)>;
// Runs on the worker thread; every reply it gives reaches its receiver in order.
using DeviceJob = std::function<void(const TKelvorBinding& lib, const DeviceReply& reply)>;

// The one thread that talks to the boards for the windows: jobs run there one
// at a time in the order they were posted, with the worker's own binding, and
// their results come back to the GUI thread as queued calls. A result whose
// window is gone is dropped.
class TDeviceWorker {
public:
    explicit TDeviceWorker(const TKelvorBinding& lib);
    // Runs every job already posted, then ends the thread.
    ~TDeviceWorker();
    TDeviceWorker(const TDeviceWorker&) = delete;
    TDeviceWorker& operator=(const TDeviceWorker&) = delete;

    // The replies run on receiver's thread, guarded as event handlers are. An
    // error the job raises reaches receiver's error box in the same way.
    void Post(QWidget* receiver, DeviceJob job);
    // A job without replies.
    void Run(std::function<void(const TKelvorBinding& lib)> job);

    // A job with one result, handed to done on receiver's thread.
    template <typename Job, typename Done>
    void Call(QWidget* receiver, Job job, Done done) {
        Post(receiver, [job = std::move(job), done = std::move(done)](const TKelvorBinding& lib,
                                                                      const DeviceReply& reply) {
            reply([done, result = job(lib)] { done(result); });
        });
    }

private:
    void Queue(std::function<void()> work);

    const TKelvorBinding lib_;
    QThread thread_;
    // Lives on the worker thread; jobs are queued calls to it.
    QObject* queue_;
};

}  // namespace quorvel
