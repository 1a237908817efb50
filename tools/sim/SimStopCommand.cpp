#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "ExitStatus.h"
#include "ServerConnection.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"

// quorvel-sim stop: the board server saves every board and ends.
namespace quorvel {

void AddStopCommand(CLI::App& app, SimSession& session) {
    CLI::App* stop = app.add_subcommand(
        "stop", "Save every board and end the board server; board time pauses until it runs");
    stop->callback([&session] {
        bool running = false;
        std::string why;
        if (const uint32_t code = simbus::StopServer(simbus::BusDirectory(), &running, &why)) {
            session.Fail(code, why);
            return;
        }
        session.Out() << (running ? "stopped\n" : "no server runs\n");
        session.Finish(kExitSuccess);
    });
}

}  // namespace quorvel
