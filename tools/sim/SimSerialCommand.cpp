#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "ExitStatus.h"
#include "Fx2Board.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "kelvor.h"

// quorvel-sim serial: what a board's firmware sent on serial port 0.
namespace quorvel {

void AddSerialCommand(CLI::App& app, SimSession& session) {
    const auto index = std::make_shared<unsigned>(0);
    CLI::App* serial =
        app.add_subcommand("serial", "What the board's firmware sent on serial port 0");
    AddIndexArgument(serial, *index);
    serial->callback([&session, index] {
        session.OnBus([&](simbus::Bus& bus) {
            std::string why;
            const std::unique_ptr<fx2::Fx2Board> board = bus.Board(*index, &why);
            if (!board) {
                return session.Fail(KELVOR_ERROR_DEVICE_NOT_CONNECTED, why);
            }
            session.Out() << board->Cpu().SerialOutput();
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
