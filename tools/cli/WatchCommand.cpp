#include "WatchCommand.h"

#include <CLI/CLI.hpp>

#include <map>
#include <ostream>

#include "BoardIdentity.h"
#include "CliSession.h"
#include "DeviceChangeSource.h"
#include "JsonReport.h"
#include "StopSignals.h"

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

void AddWatchCommand(CLI::App& app, CliSession& session) {
    CLI::App* watch = app.add_subcommand("watch", "Print arrivals and removals until interrupted");
    session.AddJsonFlag(watch);
    watch->callback([&session] {
        session.Run([] { return kExitSuccess; }, {"GetDevices", "QueryDeviceInfo", "ClearDevices"},
                    [&session](const TKelvorLibrary& library) {
                        return WatchCommand(library, session.Output());
                    });
    });
}

int WatchCommand(const TKelvorLibrary& library, const CliOutput& output) {
    const StopSignals stop;
    if (!stop.IsOpen()) {
        return ReportFailure(output, kExitDeviceFailure, 0, "watch: " + stop.FailureText());
    }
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
    const int sources[] = {udev.Descriptor(), feed};
    std::vector<bool> ready;
    for (;;) {
        const StopSignals::Wake wake = stop.Wait(sources, ready);
        if (wake == StopSignals::Wake::Stop) {
            return kExitSuccess;
        }
        if (wake == StopSignals::Wake::Failed) {
            return ReportFailure(output, kExitDeviceFailure, 0,
                                 "watch: the wait for changes failed");
        }
        bool changed = false;
        if (ready[0]) {
            while (udev.ReadEvent()) {
                changed = true;
            }
        }
        if (ready[1]) {
            changed = library.ChangeFeed().ReadChangeFeed() != 0 || changed;
        }
        if (changed) {
            Snapshot now = TakeSnapshot(lib);
            PrintChanges(output, boards, now);
            boards = std::move(now);
        }
    }
}

}  // namespace quorvel
