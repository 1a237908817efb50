#include "ReadCommand.h"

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

struct ReadArguments {
    OneBoard board;
    RequestFields fields;
    std::string count;
    VendorReadRequest request;
};

}  // namespace

void AddReadCommand(CLI::App& app, CliSession& session) {
    CLI::App* read = app.add_subcommand("read", "Send one vendor request that reads data");
    const auto args = std::make_shared<ReadArguments>();
    AddBoardOption(read, args->board);
    session.AddJsonFlag(read);
    AddRequestFields(read, args->fields);
    read->add_option("COUNT", args->count, "Number of bytes to read")->required();
    read->callback([&session, args] {
        const std::vector<std::string> entries =
            args->board.device ? std::vector<std::string>{"GenericVendorRead"}
                               : std::vector<std::string>{"GetDevices", "GenericVendorRead"};
        session.Run(
            [args] {
                args->request = ReadReadArguments(args->fields, args->count);
                return kExitSuccess;
            },
            entries,
            [&session, args](const TKelvorLibrary& library) {
                return ReadCommand(library.Binding(), args->board.Choice(), args->request,
                                   session.Output());
            });
    });
}

int ReadCommand(const TKelvorBinding& lib, const BoardChoice& choice, const VendorReadRequest& read,
                const CliOutput& output) {
    int status = kExitSuccess;
    const std::optional<uint32_t> device = ChooseOneBoard(lib, choice, output, &status);
    if (!device) {
        return status;
    }
    ByteString buffer(read.count, '\0');
    size_t received = 0;
    const uint32_t code =
        lib.SingleVendorRead(*device, read.setup, AsWritableBytes(buffer), &received);
    buffer.resize(code == 0 ? received : 0);
    if (output.json) {
        nlohmann::json line = {{"type", "read"}, {"device", *device}};
        line.update(CodeJson(code));
        line["bytes"] = BytesJson(buffer);
        PrintJsonLine(output.out, line);
    }
    if (code != 0) {
        ReportCode(output.err, code);
        return kExitDeviceFailure;
    }
    if (!output.json) {
        output.out << TrimBlanks(BytesToHexDump(buffer)) << '\n';
    }
    return kExitSuccess;
}

}  // namespace quorvel
