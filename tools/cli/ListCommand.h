#pragma once

#include "CliReport.h"
#include "KelvorBinding.h"

namespace CLI {
class App;
}

namespace quorvel {

class CliSession;

// quorvel-cli list [--long]: one line per present board, lowest index first.
void AddListCommand(CLI::App& app, CliSession& session);

// "INDEX: PID=XXXX", or with longForm "INDEX: PORT VVVV:PPPP [SERIAL]"; on
// an empty bus nothing, and "no board is present" on err.
int ListCommand(const TKelvorBinding& lib, bool longForm, const CliOutput& output);

}  // namespace quorvel
