#include "ListCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

#include "BoardIdentity.h"
#include "CliSession.h"
#include "JsonReport.h"
#include "NoBoard.h"

namespace quorvel {

void AddListCommand(CLI::App& app, CliSession& session) {
    CLI::App* list = app.add_subcommand("list", "One line per present board: INDEX: PID=XXXX");
    const auto longForm = std::make_shared<bool>(false);
    list->add_flag("--long", *longForm, "INDEX: PORT VID:PID [SERIAL] instead");
    session.AddJsonFlag(list);
    list->callback([&session, longForm] {
        session.Run([] { return kExitSuccess; }, {"GetDevices", "QueryDeviceInfo"},
                    [&session, longForm](const TKelvorLibrary& library) {
                        return ListCommand(library.Binding(), *longForm, session.Output());
                    });
    });
}

int ListCommand(const TKelvorBinding& lib, bool longForm, const CliOutput& output) {
    if (const uint32_t code = lib.ReloadDeviceLinks();
        code != 0 && code != KELVOR_ERROR_PROC_NOT_FOUND) {
        return ReportFailure(output, kExitDeviceFailure, code, {});
    }
    const uint32_t mask = lib.Devices();
    if (mask == 0) {
        output.err << kNoBoardPresent << '\n';
    }
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        const BoardIdentity board = IdentifyBoard(lib, i);
        if (output.json) {
            PrintJsonLine(output.out, BoardJson("board", i, board));
        } else if (longForm) {
            output.out << i << ": " << (board.port.empty() ? "-" : board.port) << ' '
                       << IdText(board.vendorId) << ':' << IdText(board.productId)
                       << (board.serial.empty() ? "" : " " + board.serial) << '\n';
        } else {
            output.out << i << ": PID=" << IdText(board.productId) << '\n';
        }
    }
    return kExitSuccess;
}

}  // namespace quorvel
