#include "ChangeFeed.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SimBus.h"
#include "kelvor.h"

namespace simbus {

namespace {

// The bus table is the only file whose changes can mean an arrival or removal.
constexpr char kTableFile[] = "bus";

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
    const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    bool ok = epollFd >= 0 && inotifyFd >= 0 && timerFd >= 0 &&
              inotify_add_watch(inotifyFd, dir.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) >= 0 &&
              AddToEpoll(epollFd, inotifyFd) && AddToEpoll(epollFd, timerFd);
    if (!ok) {
        if (why != nullptr) {
            *why = "cannot watch the bus directory " + dir + ": " + std::strerror(errno);
        }
        for (int fd : {epollFd, inotifyFd, timerFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return nullptr;
    }
    std::unique_ptr<ChangeFeed> feed(new ChangeFeed(dir, epollFd, inotifyFd, timerFd));
    feed->Look(&feed->seen_);
    return feed;
}

ChangeFeed::ChangeFeed(std::string dir, int epollFd, int inotifyFd, int timerFd)
    : dir_(std::move(dir)), epollFd_(epollFd), inotifyFd_(inotifyFd), timerFd_(timerFd) {}

ChangeFeed::~ChangeFeed() {
    close(timerFd_);
    close(inotifyFd_);
    close(epollFd_);
}

bool ChangeFeed::Look(Seen* present) {
    std::unique_ptr<Bus> bus;
    if (Bus::Open(dir_, NewBus::WithBareBoard, NowMs(), &bus) != 0) {
        return false;
    }
    present->clear();
    for (const BoardView& board : bus->Boards()) {
        if (board.present) {
            present->emplace_back(board.index, board.generation);
        }
    }
    itimerspec due{};
    if (const std::optional<int64_t> next = bus->NextLookMs()) {
        // Never at once after a look that took long (boards far behind, a slow
        // machine): the caller's thread would do nothing but catch boards up.
        const int64_t at = std::max(*next, NowMs() + kLookIntervalMs);
        due.it_value.tv_sec = at / 1000;
        due.it_value.tv_nsec = (at % 1000) * 1000000;
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &due, nullptr);
    // What this look wrote itself (boards brought up to the clock) is no news:
    // nobody else writes while it holds the bus, so its own events are dropped.
    alignas(inotify_event) char events[4096];
    while (read(inotifyFd_, events, sizeof events) > 0) {
    }
    return true;
}

uint32_t ChangeFeed::Read() {
    bool relevant = false;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(inotifyFd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && std::strcmp(event->name, kTableFile) == 0)) {
                relevant = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    uint64_t expirations = 0;
    if (read(timerFd_, &expirations, sizeof expirations) == sizeof expirations) {
        relevant = true;
    }
    if (!relevant) {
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
