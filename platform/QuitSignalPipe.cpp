// Linux: the handler writes the signal's number to a pipe (it may run on any
// thread and may do no more than that); the reading end is the handle.
#include "QuitSignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace quorvel {

namespace {

constexpr int Caught[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};

void OnQuitSignal(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)!write(pipeEnds[1], &number, 1);
    errno = saved;
}

}  // namespace

struct QuitSignalPipe::State {
    struct sigaction previous[std::size(Caught)] = {};
    std::string failure;
};

QuitSignalPipe::QuitSignalPipe() : state_(std::make_unique<State>()) {
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        state_->failure = std::string("no pipe for the signals: ") + std::strerror(errno);
        return;
    }
    struct sigaction quit = {};
    quit.sa_handler = OnQuitSignal;
    quit.sa_flags = SA_RESTART;
    sigemptyset(&quit.sa_mask);
    for (size_t i = 0; i < std::size(Caught); ++i) {
        sigaction(Caught[i], &quit, &state_->previous[i]);
    }
}

QuitSignalPipe::~QuitSignalPipe() {
    if (pipeEnds[0] < 0) {
        return;
    }
    for (size_t i = 0; i < std::size(Caught); ++i) {
        sigaction(Caught[i], &state_->previous[i], nullptr);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

int QuitSignalPipe::Handle() const {
    return pipeEnds[0];
}

const std::string& QuitSignalPipe::FailureText() const {
    return state_->failure;
}

std::vector<int> QuitSignalPipe::TakeCaught() {
    std::vector<int> caught;
    unsigned char number = 0;
    while (pipeEnds[0] >= 0 && read(pipeEnds[0], &number, 1) == 1) {
        caught.push_back(number);
    }
    return caught;
}

}  // namespace quorvel
