#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "ExitStatus.h"
#include "Fx2Board.h"
#include "NoBoard.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "Utils.h"

// quorvel-sim list: one line per board on the bus.
namespace quorvel {

namespace {

// reset, running, or stopped for good (a reserved opcode, a stack wrap, a jump
// out of the code RAM: quorvel-sim show says which).
const char* CpuState(const simbus::BoardView& view, const fx2::Fx2Board* board) {
    if (view.cpuInReset) {
        return "reset";
    }
    return board != nullptr && !board->Cpu().Fault().empty() ? "stopped" : "running";
}

}  // namespace

void AddListCommand(CLI::App& app, SimSession& session) {
    CLI::App* list = app.add_subcommand(
        "list",
        "One line per board: INDEX: VID=XXXX PID=XXXX CPU=running|reset|stopped, and "
        "(off the bus) for a board the host does not see, (damaged: WHY) for one whose state "
        "file cannot be used");
    list->callback([&session] {
        session.OnBus([&](simbus::Bus& bus) {
            const std::vector<simbus::BoardView> boards = bus.Boards();
            if (boards.empty()) {
                session.Note(std::string(kNoBoardPresent));
            }
            for (const simbus::BoardView& view : boards) {
                std::string ignored;
                const std::unique_ptr<fx2::Fx2Board> board = bus.Board(view.index, &ignored);
                session.Out() << view.index << ": VID=" << Hex(view.ids.vendor, 4)
                              << " PID=" << Hex(view.ids.product, 4)
                              << " CPU=" << CpuState(view, board.get())
                              << (view.present ? "" : " (off the bus)")
                              << (view.damage.empty() ? "" : " (damaged: " + view.damage + ")")
                              << '\n';
            }
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
