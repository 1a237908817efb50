#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "ExitStatus.h"
#include "ServerSocket.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"

// quorvel-sim serve: the board server of the bus, until it is stopped.
namespace quorvel {

namespace {

struct ServeOptions {
    std::string bus;
    int notifyFd = -1;
};

}  // namespace

void AddServeCommand(CLI::App& app, SimSession& session) {
    const auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand(
        "serve", "Run the board server of the bus (clients start it when none runs)");
    serve->add_option("--bus", options->bus, "The bus directory, instead of the default");
    serve
        ->add_option("--notify-fd", options->notifyFd,
                     "Write ready, running or failed on this descriptor once started")
        ->check(CLI::Range(3, 1023));
    serve->callback([&session, options] {
        std::string why;
        const std::string dir = options->bus.empty() ? simbus::BusDirectory() : options->bus;
        if (const uint32_t code = simbus::Serve(dir, options->notifyFd, &why)) {
            session.Fail(code, why);
            return;
        }
        session.Finish(kExitSuccess);
    });
}

}  // namespace quorvel
