#include "BoardOptions.h"

#include <CLI/CLI.hpp>

namespace quorvel {

BoardChoice OneBoard::Choice() const {
    BoardChoice choice;
    if (device) {
        choice.devices.push_back(*device);
    }
    if (port) {
        choice.ports.push_back(*port);
    }
    return choice;
}

void AddBoardOption(CLI::App* command, OneBoard& board) {
    CLI::Option* device =
        command->add_option("--device", board.device, "Device index (default: the lowest present)")
            ->type_name("N")
            ->check(CLI::Range(0, 31));
    command->add_option("--port", board.port, "Board plugged at port path PATH (e.g. 1-2.3)")
        ->type_name("PATH")
        ->excludes(device);
}

void AddBoardOptions(CLI::App* command, BoardChoice& boards) {
    CLI::Option* device =
        command
            ->add_option("--device", boards.devices,
                         "Device index, may be repeated (default: the lowest present)")
            ->type_name("N")
            ->check(CLI::Range(0, 31))
            ->allow_extra_args(false);
    CLI::Option* port =
        command
            ->add_option("--port", boards.ports,
                         "Board plugged at port path PATH (e.g. 1-2.3), may be repeated")
            ->type_name("PATH")
            ->allow_extra_args(false);
    command->add_flag("--all", boards.all, "Every present board, all at once")
        ->excludes(device)
        ->excludes(port);
}

std::optional<uint32_t> ChooseOneBoard(const TKelvorBinding& lib, const BoardChoice& choice,
                                       const CliOutput& output, int* status) {
    const ChosenBoards chosen = ChooseBoards(lib, choice);
    if (chosen.status != kExitSuccess) {
        *status = ReportFailure(output, chosen.status, chosen.code, chosen.message);
        return std::nullopt;
    }
    return chosen.devices.front();
}

}  // namespace quorvel
