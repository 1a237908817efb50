#pragma once

#include "CliReport.h"
#include "KELVOR.h"

namespace CLI {
class App;
}

namespace quorvel {

class CliSession;

// quorvel-cli watch: the present boards, then one line per arrival and removal
// (index, port path, IDs) as udev and the library's change feed report them,
// until SIGINT or SIGTERM. Exit status 0 then.
void AddWatchCommand(CLI::App& app, CliSession& session);

int WatchCommand(const TKelvorLibrary& library, const CliOutput& output);

}  // namespace quorvel
