#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "CountedText.h"
#include "ExitStatus.h"
#include "Fx2Board.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"

// quorvel-sim serial: what a board's firmware sent on serial port 0.
namespace quorvel {

void AddSerialCommand(CLI::App& app, SimSession& session) {
    const auto index = std::make_shared<unsigned>(0);
    CLI::App* serial =
        app.add_subcommand("serial", "What the board's firmware sent on serial port 0");
    AddIndexArgument(serial, *index);
    serial->callback([&session, index] {
        session.OnBus([&](simbus::Bus& bus) {
            const std::unique_ptr<fx2::Fx2Board> board = session.BoardAt(bus, *index);
            if (!board) {
                return kExitDeviceFailure;
            }
            // The board keeps the newest bytes only.
            if (const uint64_t dropped = board->SerialDropped()) {
                session.Out() << "... " << Counted(dropped, "earlier byte") << " dropped\n";
            }
            session.Out() << board->Cpu().SerialOutput();
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
