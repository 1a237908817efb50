#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BoardChoice.h"
#include "CliReport.h"

namespace CLI {
class App;
}

namespace quorvel {

// One board for a single request: --device N or --port PATH, by default the
// lowest present.
struct OneBoard {
    std::optional<uint32_t> device;
    std::optional<std::string> port;

    BoardChoice Choice() const;
};

// --device N | --port PATH on a command.
void AddBoardOption(CLI::App* command, OneBoard& board);
// --all | --device N... | --port PATH... on a command that takes many boards.
void AddBoardOptions(CLI::App* command, BoardChoice& boards);

// The one board a single request goes to; none once the failure is reported,
// its exit status in *status.
std::optional<uint32_t> ChooseOneBoard(const TKelvorBinding& lib, const BoardChoice& choice,
                                       const CliOutput& output, int* status);

}  // namespace quorvel
