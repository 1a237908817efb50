#include "BoardOptions.h"

#include <CLI/CLI.hpp>

namespace quorvel {

namespace {

// An index the device library can have, refused in the user's words.
CLI::Validator DeviceIndex() {
    const std::string range = "0 to " + std::to_string(kMaxDevices - 1);
    return CLI::Validator(
        [range](const std::string& text) -> std::string {
            uint32_t index = 0;
            if (!CLI::detail::lexical_cast(text, index) || index >= kMaxDevices) {
                return "'" + text + "' is not a device index from " + range;
            }
            return {};
        },
        range);
}

}  // namespace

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
            ->check(DeviceIndex());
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
            ->check(DeviceIndex())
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
