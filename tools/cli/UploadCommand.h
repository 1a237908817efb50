#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BoardChoice.h"
#include "CliReport.h"
#include "FirmwareDownload.h"
#include "KelvorBinding.h"

namespace CLI {
class App;
}

namespace quorvel {

class CliSession;

// The longest --wait after an upload.
inline constexpr double kMaxWaitSeconds = 3600;

// quorvel-cli upload [--all | --device N... | --port PATH...] [--wait SECONDS]
// [--merge] [--verify] FILE: the file is read and checked before a board is chosen.
void AddUploadCommand(CLI::App& app, CliSession& session);

// Sends records already read and checked from file to the chosen boards at
// once. One board named alone reports as "Upload Success" (and the list after
// a wait); several, or --all, one line per board and a summary.
int UploadCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                  std::optional<double> waitSeconds, const std::string& file,
                  const std::vector<FirmwareRecord>& records, const UploadOptions& options,
                  const CliOutput& output);

}  // namespace quorvel
