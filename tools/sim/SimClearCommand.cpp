#include <CLI/CLI.hpp>

#include "ExitStatus.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"

// quorvel-sim clear: every board leaves the bus.
namespace quorvel {

void AddClearCommand(CLI::App& app, SimSession& session) {
    CLI::App* clear = app.add_subcommand("clear", "Unplug every board");
    clear->callback([&session] {
        session.OnBus([&](simbus::Bus& bus) {
            const uint32_t code = bus.UnplugAll();
            return code == 0 ? kExitSuccess : session.Fail(code);
        });
    });
}

}  // namespace quorvel
