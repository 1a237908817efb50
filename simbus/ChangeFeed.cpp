#include "ChangeFeed.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ServerConnection.h"
#include "ServerSocket.h"
#include "SimBus.h"
#include "kelvor.h"

namespace simbus {

namespace {

bool AddToEpoll(int epollFd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

std::unique_ptr<ChangeFeed> ChangeFeed::Open(const std::string& dir, std::string* why) {
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (epollFd < 0 || inotifyFd < 0 || inotify_add_watch(inotifyFd, dir.c_str(), IN_CREATE) < 0) {
        if (why != nullptr) {
            *why = "cannot watch the bus directory " + dir + ": " + std::strerror(errno);
        }
        for (int fd : {epollFd, inotifyFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return nullptr;
    }
    std::unique_ptr<ChangeFeed> feed(new ChangeFeed(dir, epollFd, inotifyFd));
    if (!feed->Watch(true)) {
        if (why != nullptr) {
            *why = "the board server of " + dir + " does not answer";
        }
        return nullptr;
    }
    feed->Look(&feed->seen_);
    return feed;
}

ChangeFeed::ChangeFeed(std::string dir, int epollFd, int inotifyFd)
    : dir_(std::move(dir)), epollFd_(epollFd), inotifyFd_(inotifyFd) {}

ChangeFeed::~ChangeFeed() {
    watch_.reset();
    close(inotifyFd_);
    close(epollFd_);
}

bool ChangeFeed::Watch(bool start) {
    std::unique_ptr<ServerConnection> connection;
    protocol::Message answer;
    if (ServerConnection::Connect(dir_, start ? Start::IfNone : Start::Never, &connection,
                                  nullptr) != 0 ||
        !connection->Call({{"op", "watch"}}, &answer) || protocol::Code(answer) != 0) {
        return false;
    }
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, inotifyFd_, nullptr);
    if (!AddToEpoll(epollFd_, connection->Fd())) {
        return false;
    }
    watch_ = std::move(connection);
    return true;
}

// While no server runs, the descriptor waits for the next one's socket.
void ChangeFeed::Unwatch() {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch_->Fd(), nullptr);
    watch_.reset();
    AddToEpoll(epollFd_, inotifyFd_);
}

bool ChangeFeed::Look(Seen* present) const {
    protocol::Message answer;
    if (Request(dir_, Start::Never, {{"op", "boards"}}, &answer, nullptr) != 0) {
        return false;
    }
    present->clear();
    if (const auto list = answer.find("boards"); list != answer.end() && list->is_array()) {
        for (const protocol::Message& board : *list) {
            if (board.is_object() && board.value("present", false)) {
                present->emplace_back(board.value("index", 0u), board.value("generation", 0ull));
            }
        }
    }
    return true;
}

uint32_t ChangeFeed::Read() {
    alignas(inotify_event) char events[4096];
    bool serverCame = false;
    ssize_t n;
    while ((n = read(inotifyFd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            serverCame = serverCame || (event->mask & IN_Q_OVERFLOW) != 0 ||
                         (event->len > 0 && std::strcmp(event->name, kServerSocket) == 0);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (watch_) {
        char notices[256];
        ssize_t got;
        while ((got = recv(watch_->Fd(), notices, sizeof notices, MSG_DONTWAIT)) > 0) {
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            Unwatch();
            return 0;
        }
    } else if (!serverCame || !Watch(false)) {
        return 0;
    }
    Seen present;
    if (!Look(&present)) {
        return 0;
    }
    auto absentFrom = [](const Seen& from, const Seen& of) {
        return std::any_of(of.begin(), of.end(), [&](const auto& board) {
            return std::find(from.begin(), from.end(), board) == from.end();
        });
    };
    uint32_t changes = 0;
    if (absentFrom(present, seen_)) {
        changes |= KELVOR_CHANGE_REMOVAL;
    }
    if (absentFrom(seen_, present)) {
        changes |= KELVOR_CHANGE_ARRIVAL;
    }
    seen_ = std::move(present);
    return changes;
}

}  // namespace simbus
