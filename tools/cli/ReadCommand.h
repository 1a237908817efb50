#pragma once

#include "BoardChoice.h"
#include "CliReport.h"
#include "KelvorBinding.h"
#include "VendorSetup.h"

namespace CLI {
class App;
}

namespace quorvel {

class CliSession;

// quorvel-cli read [--device N | --port PATH] REQUEST VALUE INDEX COUNT: one
// vendor request that reads COUNT bytes, printed in hex.
void AddReadCommand(CLI::App& app, CliSession& session);

// Sends the request to the chosen board, by default the lowest present.
int ReadCommand(const TKelvorBinding& lib, const BoardChoice& choice, const VendorReadRequest& read,
                const CliOutput& output);

}  // namespace quorvel
