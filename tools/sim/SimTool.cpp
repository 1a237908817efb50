#include "SimTool.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "Errors.h"
#include "ExitStatus.h"
#include "SimCommands.h"
#include "SimSession.h"

namespace quorvel {

int RunQuorvelSim(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Plugs, unplugs and shows simulated FX2 boards on the bus libkelvor-sim.so shares.",
        "quorvel-sim"};
    app.set_version_flag("--version", std::string("quorvel-sim ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    app.footer("The bus is the directory $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim.");
    SimSession session(out, err);
    AddPlugCommand(app, session);
    AddReplugCommand(app, session);
    AddUnplugCommand(app, session);
    AddListCommand(app, session);
    AddClearCommand(app, session);
    AddShowCommand(app, session);
    AddSerialCommand(app, session);
    AddClockCommand(app, session);
    AddTraceCommand(app, session);
    AddServeCommand(app, session);
    AddStopCommand(app, session);

    // The command runs in its callback, once the whole line has been parsed;
    // what it cannot read of what was typed (an ID, a file) exits 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return status == 0 ? kExitSuccess : kExitUsage;
    } catch (const Error& e) {
        err << "quorvel-sim: " << e.what() << '\n';
        return kExitUsage;
    }
    return session.Status();
}

}  // namespace quorvel
