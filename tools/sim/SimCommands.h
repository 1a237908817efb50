#pragma once

namespace CLI {
class App;
}

namespace quorvel {

class SimSession;

// The quorvel-sim commands, one file each: each adds its subcommand to app with
// the callback that runs it.
void AddPlugCommand(CLI::App& app, SimSession& session);
void AddReplugCommand(CLI::App& app, SimSession& session);
void AddUnplugCommand(CLI::App& app, SimSession& session);
void AddListCommand(CLI::App& app, SimSession& session);
void AddClearCommand(CLI::App& app, SimSession& session);
void AddShowCommand(CLI::App& app, SimSession& session);
void AddSerialCommand(CLI::App& app, SimSession& session);
void AddClockCommand(CLI::App& app, SimSession& session);
void AddTraceCommand(CLI::App& app, SimSession& session);
void AddServeCommand(CLI::App& app, SimSession& session);
void AddStopCommand(CLI::App& app, SimSession& session);

}  // namespace quorvel
