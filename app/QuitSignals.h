#pragma once

#include <QObject>

#include "QuitSignalPipe.h"

class QSocketNotifier;

namespace quorvel {

// SIGTERM, SIGINT and SIGHUP delivered on the GUI thread as Caught, so that the
// program can close the way its user closes it (a logout and kill send these).
// One instance at a time.
class TQuitSignals : public QObject {
    Q_OBJECT

public:
    explicit TQuitSignals(QObject* parent = nullptr);

signals:
    void Caught(int signal);

private:
    QuitSignalPipe pipe_;
};

}  // namespace quorvel
