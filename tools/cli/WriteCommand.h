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

// quorvel-cli write [--device N | --port PATH] REQUEST VALUE INDEX [DATA...]:
// one vendor request that sends the bytes.
void AddWriteCommand(CLI::App& app, CliSession& session);

// Sends the request to the chosen board, by default the lowest present.
int WriteCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                 const VendorWriteRequest& write, const CliOutput& output);

}  // namespace quorvel
