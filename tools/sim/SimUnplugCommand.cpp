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

// quorvel-sim unplug: one board leaves the bus.
namespace quorvel {

void AddUnplugCommand(CLI::App& app, SimSession& session) {
    const auto index = std::make_shared<unsigned>(0);
    CLI::App* unplug = app.add_subcommand("unplug", "Unplug the board at INDEX");
    AddIndexArgument(unplug, *index);
    unplug->callback([&session, index] {
        session.OnBus([&](simbus::Bus& bus) {
            const uint32_t code = bus.Unplug(*index);
            if (code == KELVOR_ERROR_DEVICE_NOT_CONNECTED) {
                return session.Fail(code, NoBoardAt(*index));
            }
            return code == 0 ? kExitSuccess : session.Fail(code);
        });
    });
}

}  // namespace quorvel
