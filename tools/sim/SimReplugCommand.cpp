#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "ExitStatus.h"
#include "NoBoard.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "kelvor.h"

// quorvel-sim replug: a power cycle.
namespace quorvel {

void AddReplugCommand(CLI::App& app, SimSession& session) {
    const auto index = std::make_shared<unsigned>(0);
    CLI::App* replug = app.add_subcommand(
        "replug", "Power-cycle the board at INDEX: it resets and boots from its EEPROM");
    AddIndexArgument(replug, *index);
    replug->callback([&session, index] {
        session.OnBus([&](simbus::Bus& bus) {
            const uint32_t code = bus.Replug(*index);
            if (code == KELVOR_ERROR_DEVICE_NOT_CONNECTED) {
                return session.Fail(code, NoBoardAt(*index));
            }
            return code == 0 ? kExitSuccess : session.Fail(code);
        });
    });
}

}  // namespace quorvel
