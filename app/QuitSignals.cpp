#include "QuitSignals.h"

#include <QSocketNotifier>

namespace quorvel {

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
    if (pipe_.Handle() < 0) {
        qWarning("quorvel: SIGTERM, SIGINT and SIGHUP end the program at once: %s",
                 pipe_.FailureText().c_str());
        return;
    }
    auto* notifier = new QSocketNotifier(pipe_.Handle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        for (const int signal : pipe_.TakeCaught()) {
            emit Caught(signal);
        }
    });
}

}  // namespace quorvel
