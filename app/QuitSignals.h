#pragma once

#include <QObject>

#include <signal.h>

class QSocketNotifier;

namespace quorvel {

// SIGTERM, SIGINT and SIGHUP, which would end the program at once, delivered
// instead on the GUI thread as Caught, so that the program can close the way
// its user closes it (a logout and kill send these). One instance at a time;
// the earlier handling of the signals comes back when it goes.
class TQuitSignals : public QObject {
    Q_OBJECT

public:
    explicit TQuitSignals(QObject* parent = nullptr);
    ~TQuitSignals() override;

signals:
    void Caught(int signal);

private:
    void TakeCaught();

    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previous_[3] = {};
};

}  // namespace quorvel
