#include <CLI/CLI.hpp>

#include <ostream>

#include "ExitStatus.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "Utils.h"

// quorvel-sim list: one line per board on the bus.
namespace quorvel {

void AddListCommand(CLI::App& app, SimSession& session) {
    CLI::App* list = app.add_subcommand(
        "list", "One line per board: INDEX: VID=XXXX PID=XXXX CPU=running|reset");
    list->callback([&session] {
        session.OnBus([&](simbus::Bus& bus) {
            for (const simbus::BoardView& board : bus.Boards()) {
                session.Out() << board.index << ": VID=" << Hex(board.ids.vendor, 4)
                              << " PID=" << Hex(board.ids.product, 4)
                              << " CPU=" << (board.cpuInReset ? "reset" : "running") << '\n';
            }
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
