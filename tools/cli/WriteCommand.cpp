#include "WriteCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BoardOptions.h"
#include "CliSession.h"
#include "JsonReport.h"
#include "RequestArguments.h"
#include "Utils.h"

namespace quorvel {

namespace {

struct WriteArguments {
    OneBoard board;
    RequestFields fields;
    std::vector<std::string> data;
    VendorWriteRequest request;
};

}  // namespace

void AddWriteCommand(CLI::App& app, CliSession& session) {
    CLI::App* write = app.add_subcommand("write", "Send one vendor request with data");
    const auto args = std::make_shared<WriteArguments>();
    AddBoardOption(write, args->board);
    session.AddJsonFlag(write);
    AddRequestFields(write, args->fields);
    write->add_option("DATA", args->data, "Bytes to send, hexadecimal");
    write->callback([&session, args] {
        const std::vector<std::string> entries =
            args->board.device ? std::vector<std::string>{"GenericVendorWrite"}
                               : std::vector<std::string>{"GetDevices", "GenericVendorWrite"};
        session.Run(
            [args] {
                args->request = ReadWriteArguments(args->fields, args->data);
                return kExitSuccess;
            },
            entries,
            [&session, args](const TKelvorLibrary& library) {
                return WriteCommand(library.Binding(), args->board.Choice(), args->request,
                                    session.Output());
            });
    });
}

int WriteCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                 const VendorWriteRequest& write, const CliOutput& output) {
    int status = kExitSuccess;
    const std::optional<uint32_t> device = ChooseOneBoard(lib, choice, output, &status);
    if (!device) {
        return status;
    }
    const uint32_t code = lib.SingleVendorWrite(*device, write.setup, AsBytes(write.data));
    if (output.json) {
        nlohmann::json line = {{"type", "write"}, {"device", *device}};
        line.update(CodeJson(code));
        line["count"] = code == 0 ? write.data.size() : 0;
        PrintJsonLine(output.out, line);
    }
    if (code != 0) {
        ReportCode(output.err, code);
        return kExitDeviceFailure;
    }
    return kExitSuccess;
}

}  // namespace quorvel
