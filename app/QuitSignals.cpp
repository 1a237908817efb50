// Linux: the signal handler writes the signal's number to a pipe, which the GUI
// thread reads through a QSocketNotifier (the handler may run on any thread and
// may do no more than that).
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace quorvel {

namespace {

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};

void OnQuitSignal(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)!write(pipeEnds[1], &number, 1);
    errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("quorvel: SIGTERM, SIGINT and SIGHUP end the program at once: no pipe");
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TQuitSignals::TakeCaught);
    struct sigaction quit = {};
    quit.sa_handler = OnQuitSignal;
    quit.sa_flags = SA_RESTART;
    sigemptyset(&quit.sa_mask);
    for (size_t i = 0; i < std::size(QuitSignals); ++i) {
        sigaction(QuitSignals[i], &quit, &previous_[i]);
    }
}

TQuitSignals::~TQuitSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    for (size_t i = 0; i < std::size(QuitSignals); ++i) {
        sigaction(QuitSignals[i], &previous_[i], nullptr);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TQuitSignals::TakeCaught() {
    unsigned char number = 0;
    while (read(pipeEnds[0], &number, 1) == 1) {
        emit Caught(number);
    }
}

}  // namespace quorvel
