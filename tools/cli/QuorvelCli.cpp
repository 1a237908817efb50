#include "QuorvelCli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "CliSession.h"
#include "EepromCommand.h"
#include "JsonReport.h"
#include "ListCommand.h"
#include "ReadCommand.h"
#include "UploadCommand.h"
#include "WatchCommand.h"
#include "WriteCommand.h"

namespace quorvel {

int RunQuorvelCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Lists FX2 boards, uploads Intel HEX firmware into them and sends vendor requests.",
        "quorvel-cli"};
    app.set_version_flag("--version", std::string("quorvel-cli ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    CliSession session(out, err);
    session.AddProgramOptions(app);
    AddListCommand(app, session);
    AddUploadCommand(app, session);
    AddWriteCommand(app, session);
    AddReadCommand(app, session);
    AddWatchCommand(app, session);
    AddEepromCommand(app, session);

    // The command runs in its callback, once the whole line has been parsed.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        if (status == 0) {
            return kExitSuccess;
        }
        // Once the command is known, --json keeps its promise of JSON on out.
        if (!app.get_subcommands().empty() &&
            std::find(argv, argv + argc, std::string_view("--json")) != argv + argc) {
            PrintJsonLine(out, ErrorJson(kExitUsage, 0, e.what()));
        }
        return kExitUsage;
    }
    return session.Status();
}

}  // namespace quorvel
