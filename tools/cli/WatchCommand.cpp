#include "WatchCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <ostream>

#include "BoardChanges.h"
#include "CliSession.h"
#include "DeviceChangeSource.h"
#include "JsonReport.h"
#include "StopSignals.h"
#include "TimeStamp.h"

namespace quorvel {

namespace {

// The code of a bus the library cannot use (a damaged bus table), else 0.
uint32_t BusProblem(const TKelvorBinding& lib) {
    const uint32_t code = lib.ReloadDeviceLinks();
    return code == KELVOR_ERROR_PROC_NOT_FOUND ? 0 : code;
}

// The boards on the bus now, or the code of a bus the library cannot use.
uint32_t TakeSnapshot(const TKelvorBinding& lib, BoardSnapshot& boards) {
    if (const uint32_t code = BusProblem(lib); code != 0) {
        return code;
    }
    // Forgets the cached board set, so that the library enumerates afresh.
    lib.ClearDevices();
    const uint32_t mask = lib.Devices();
    boards.clear();
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) != 0) {
            boards.emplace(i, IdentifyBoard(lib, i));
        }
    }
    return 0;
}

// One look's lines, all with the time of the look.
class WatchLines {
public:
    explicit WatchLines(const CliOutput& output)
        : output_(output), time_(IsoTimeStamp(std::chrono::system_clock::now())) {}
    ~WatchLines() { output_.out.flush(); }

    void Board(const char* type, uint32_t device, const BoardIdentity& board) {
        if (output_.json) {
            nlohmann::json line = BoardJson(type, device, board);
            line["time"] = time_;
            PrintJsonLine(output_.out, line);
        } else {
            output_.out << time_ << ' ' << type << ' ' << device << ": "
                        << (board.port.empty() ? "-" : board.port) << ' ' << IdText(board.vendorId)
                        << ':' << IdText(board.productId) << '\n';
        }
    }
    // Several boards look as before, and one of them left and came back.
    void Unseen(const std::vector<uint32_t>& devices) {
        if (output_.json) {
            PrintJsonLine(output_.out, {{"type", "change"}, {"devices", devices}, {"time", time_}});
            return;
        }
        output_.out << time_ << " change: one of boards";
        for (size_t i = 0; i < devices.size(); ++i) {
            output_.out << (i == 0 ? " " : ", ") << devices[i];
        }
        output_.out << " left and came back\n";
    }

private:
    const CliOutput& output_;
    std::string time_;
};

void PrintChanges(const CliOutput& output, const BoardSnapshot& before, const BoardSnapshot& after,
                  uint32_t feedChanges) {
    const BoardChanges changes = CompareLooks(before, after, feedChanges);
    WatchLines lines(output);
    for (const uint32_t device : changes.removals) {
        lines.Board("removal", device, before.at(device));
    }
    for (const uint32_t device : changes.arrivals) {
        lines.Board("arrival", device, after.at(device));
    }
    if (!changes.unseen.empty()) {
        lines.Unseen(changes.unseen);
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
    BoardSnapshot boards;
    if (const uint32_t code = TakeSnapshot(lib, boards); code != 0) {
        return ReportFailure(output, kExitDeviceFailure, code, {});
    }
    if (!udev.IsOpen() && feed < 0) {
        return ReportFailure(output, kExitDeviceFailure, 0,
                             "watch: no change source: " + udev.FailureText());
    }
    {
        WatchLines lines(output);
        for (const auto& [device, board] : boards) {
            lines.Board("board", device, board);
        }
    }
    const int sources[] = {udev.Descriptor(), feed};
    std::vector<bool> ready;
    for (;;) {
        switch (stop.Wait(sources, ready)) {
            case StopSignals::Wake::Stop:
            case StopSignals::Wake::OutputGone:
                return kExitSuccess;
            case StopSignals::Wake::Failed:
                return ReportFailure(output, kExitDeviceFailure, 0,
                                     "watch: the wait for changes failed");
            case StopSignals::Wake::Input:
                break;
        }
        bool changed = false;
        if (ready[0]) {
            while (udev.ReadEvent()) {
                changed = true;
            }
        }
        uint32_t feedChanges = 0;
        if (ready[1]) {
            feedChanges = library.ChangeFeed().ReadChangeFeed();
            // A feed that cannot look at the bus says nothing either.
            if (const uint32_t code = feedChanges == 0 ? BusProblem(lib) : 0; code != 0) {
                return ReportFailure(output, kExitDeviceFailure, code, {});
            }
        }
        if (!changed && feedChanges == 0) {
            continue;
        }
        BoardSnapshot now;
        if (const uint32_t code = TakeSnapshot(lib, now); code != 0) {
            return ReportFailure(output, kExitDeviceFailure, code, {});
        }
        PrintChanges(output, boards, now, feedChanges);
        boards = std::move(now);
    }
}

}  // namespace quorvel
