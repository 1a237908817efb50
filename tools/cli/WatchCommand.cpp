#include "WatchCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <ostream>

#include "BoardIdentity.h"
#include "DeviceChangeSource.h"
#include "JsonReport.h"

namespace quorvel {

namespace {

using Snapshot = std::map<uint32_t, BoardIdentity>;

bool operator==(const BoardIdentity& a, const BoardIdentity& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.port == b.port &&
           a.serial == b.serial;
}

Snapshot TakeSnapshot(const TKelvorBinding& lib) {
    // Forgets the cached board set, so that the library enumerates afresh.
    lib.ClearDevices();
    const uint32_t mask = lib.Devices();
    Snapshot boards;
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) != 0) {
            boards.emplace(i, IdentifyBoard(lib, i));
        }
    }
    return boards;
}

void PrintBoard(const CliOutput& output, const char* type, uint32_t device,
                const BoardIdentity& board) {
    if (output.json) {
        PrintJsonLine(output.out, BoardJson(type, device, board));
    } else {
        output.out << type << ' ' << device << ": " << (board.port.empty() ? "-" : board.port)
                   << ' ' << IdText(board.vendorId) << ':' << IdText(board.productId) << '\n';
    }
    output.out.flush();
}

// A board that changed its IDs in place left and came back.
void PrintChanges(const CliOutput& output, const Snapshot& before, const Snapshot& after) {
    for (const auto& [device, board] : before) {
        const auto now = after.find(device);
        if (now == after.end() || !(now->second == board)) {
            PrintBoard(output, "removal", device, board);
        }
    }
    for (const auto& [device, board] : after) {
        const auto then = before.find(device);
        if (then == before.end() || !(then->second == board)) {
            PrintBoard(output, "arrival", device, board);
        }
    }
}

}  // namespace

int WatchBoards(const TKelvorLibrary& library, const CliOutput& output, int stopFd) {
    const TKelvorBinding lib = library.Binding();
    DeviceChangeSource udev;
    const int feed = library.ChangeFeed().GetChangeFeed();
    if (!udev.IsOpen() && feed < 0) {
        return ReportFailure(output, kExitDeviceFailure, 0,
                             "watch: no change source: " + udev.FailureText());
    }
    Snapshot boards = TakeSnapshot(lib);
    for (const auto& [device, board] : boards) {
        PrintBoard(output, "board", device, board);
    }
    pollfd fds[] = {{stopFd, POLLIN, 0}, {udev.Descriptor(), POLLIN, 0}, {feed, POLLIN, 0}};
    for (;;) {
        if (poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReportFailure(output, kExitDeviceFailure, 0, "watch: poll failed");
        }
        if (fds[0].revents != 0) {
            return kExitSuccess;
        }
        bool changed = false;
        if (fds[1].revents != 0) {
            while (udev.ReadEvent()) {
                changed = true;
            }
        }
        if (fds[2].revents != 0) {
            changed = library.ChangeFeed().ReadChangeFeed() != 0 || changed;
        }
        if (changed) {
            Snapshot now = TakeSnapshot(lib);
            PrintChanges(output, boards, now);
            boards = std::move(now);
        }
    }
}

int WatchCommand(const TKelvorLibrary& library, const CliOutput& output) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stop, &previous);
    const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return ReportFailure(output, kExitDeviceFailure, 0, "watch: cannot catch signals");
    }
    const int status = WatchBoards(library, output, stopFd);
    // Taken, so that it is not delivered once unblocked.
    signalfd_siginfo caught{};
    while (read(stopFd, &caught, sizeof caught) == sizeof caught) {
    }
    close(stopFd);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace quorvel
