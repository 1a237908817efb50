// Linux: the signals blocked and read through a signalfd, waited on with poll
// beside the standard output, which reports an error or a hang-up once the
// reading end of its pipe or socket is closed.
#include "StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

struct StopSignals::State {
    int fd = -1;
    sigset_t previous{};
    std::string failure;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &state_->previous);
    state_->fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (state_->fd < 0) {
        state_->failure = std::string("cannot catch signals: ") + std::strerror(errno);
        sigprocmask(SIG_SETMASK, &state_->previous, nullptr);
    }
}

StopSignals::~StopSignals() {
    if (state_->fd < 0) {
        return;
    }
    signalfd_siginfo caught{};
    while (read(state_->fd, &caught, sizeof caught) == sizeof caught) {
    }
    close(state_->fd);
    sigprocmask(SIG_SETMASK, &state_->previous, nullptr);
}

bool StopSignals::IsOpen() const {
    return state_->fd >= 0;
}

const std::string& StopSignals::FailureText() const {
    return state_->failure;
}

StopSignals::Wake StopSignals::Wait(std::span<const int> handles, std::vector<bool>& ready) const {
    std::vector<pollfd> fds{{state_->fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    for (const int handle : handles) {
        fds.push_back({handle, POLLIN, 0});
    }
    ready.assign(handles.size(), false);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) >= 0) {
            break;
        }
        if (errno != EINTR) {
            return Wake::Failed;
        }
    }
    if (fds[0].revents != 0) {
        return Wake::Stop;
    }
    if (fds[1].revents != 0) {
        return Wake::OutputGone;
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        ready[i] = fds[i + 2].revents != 0;
    }
    return Wake::Input;
}

}  // namespace quorvel
