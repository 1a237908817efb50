#include "QuorvelCli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "Errors.h"
#include "KELVOR.h"

namespace quorvel {

namespace {

struct Arguments {
    std::string deviceLibrary;
    bool simulate = false;
    std::optional<uint32_t> device;
    std::optional<double> wait;
    UploadOptions upload;
    std::string file;
    std::string request, value, index, count;
    std::vector<std::string> data;
};

void AddDeviceLibraryOptions(CLI::App& app, Arguments& args) {
    CLI::Option* file = app.add_option("--device-library", args.deviceLibrary,
                                       "Device library to load instead of libkelvor.so")
                            ->type_name("FILE");
    app.add_flag("--simulate", args.simulate, "Use the simulated boards (libkelvor-sim.so)")
        ->excludes(file);
}

void AddDeviceOption(CLI::App* command, Arguments& args) {
    command->add_option("--device", args.device, "Device index (default: the lowest present)")
        ->type_name("N")
        ->check(CLI::Range(0, 31));
}

void AddRequestFields(CLI::App* command, Arguments& args) {
    command->add_option("REQUEST", args.request, "Request code, hexadecimal")->required();
    command->add_option("VALUE", args.value, "Value field, hexadecimal")->required();
    command->add_option("INDEX", args.index, "Index field, hexadecimal")->required();
}

// 0 to kMaxWaitSeconds; refuses what is not a finite number.
CLI::Validator WaitRange() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double seconds = 0;
            if (!CLI::detail::lexical_cast(text, seconds) || !std::isfinite(seconds) ||
                seconds < 0 || seconds > kMaxWaitSeconds) {
                return "SECONDS must be a number from 0 to " +
                       std::to_string(static_cast<int>(kMaxWaitSeconds));
            }
            return {};
        },
        "0.." + std::to_string(static_cast<int>(kMaxWaitSeconds)));
}

// The entries each command calls.
std::vector<std::string> EntriesFor(const CLI::App& command, const Arguments& args) {
    const std::string name = command.get_name();
    std::vector<std::string> needed;
    if (name == "list" || (name == "upload" && args.wait)) {
        needed = {"GetDevices", "QueryDeviceInfo"};
    } else if (!args.device) {
        needed = {"GetDevices"};
    }
    if (name == "upload") {
        needed.insert(needed.end(), {"GenericVendorWrite", "KELVOR_CloseDevice"});
        if (args.upload.verify) {
            needed.push_back("GenericVendorRead");
        }
        if (args.wait) {
            needed.push_back("ClearDevices");
        }
    } else if (name == "write") {
        needed.push_back("GenericVendorWrite");
    } else if (name == "read") {
        needed.push_back("GenericVendorRead");
    }
    return needed;
}

}  // namespace

int RunQuorvelCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Lists FX2 boards, uploads Intel HEX firmware into them and sends vendor requests.",
        "quorvel-cli"};
    app.set_version_flag("--version", std::string("quorvel-cli ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    Arguments args;
    app.fallthrough();
    AddDeviceLibraryOptions(app, args);

    CLI::App* list = app.add_subcommand("list", "One line per present board: INDEX: PID=XXXX");
    CLI::App* upload = app.add_subcommand("upload", "Load an Intel HEX file into a board's RAM");
    AddDeviceOption(upload, args);
    upload->add_option("--wait", args.wait, "Wait up to SECONDS for the board to come back")
        ->type_name("SECONDS")
        ->check(WaitRange());
    upload->add_flag("--merge", args.upload.merge,
                     "Join adjacent records into requests of up to 4096 bytes");
    upload->add_flag("--verify", args.upload.verify,
                     "Read the RAM back before the release; a difference fails (536870913)");
    upload->add_option("FILE", args.file, "Intel HEX file")->required();
    CLI::App* write = app.add_subcommand("write", "Send one vendor request with data");
    AddDeviceOption(write, args);
    AddRequestFields(write, args);
    write->add_option("DATA", args.data, "Bytes to send, hexadecimal");
    CLI::App* read = app.add_subcommand("read", "Send one vendor request that reads data");
    AddDeviceOption(read, args);
    AddRequestFields(read, args);
    read->add_option("COUNT", args.count, "Number of bytes to read")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    // What was typed is read and checked before any library is loaded: input
    // errors exit 2, a file that fails its checks fails the upload.
    const CLI::App* command = app.get_subcommands().front();
    std::string fileName;
    VendorWriteRequest writeRequest;
    VendorReadRequest readRequest;
    std::vector<FirmwareRecord> records;
    try {
        fileName = ChooseDeviceLibrary(args.deviceLibrary, args.simulate);
        if (command == write) {
            writeRequest = ReadWriteArguments(args.request, args.value, args.index, args.data);
        } else if (command == read) {
            readRequest = ReadReadArguments(args.request, args.value, args.index, args.count);
        }
    } catch (const Error& e) {
        err << e.what() << '\n';
        return kExitUsage;
    }
    if (command == upload) {
        if (const UploadOutcome loaded = LoadFirmwareImage(args.file, records); loaded.code != 0) {
            return ReportUploadFailure(loaded, args.file, out, err);
        }
    }

    const TKelvorLibrary library(fileName);
    if (!library.Loaded()) {
        err << library.MissingText() << '\n';
        return kExitDeviceFailure;
    }
    for (const std::string& entry : EntriesFor(*command, args)) {
        const auto& missing = library.MissingEntries();
        if (std::find(missing.begin(), missing.end(), entry) != missing.end()) {
            err << library.MissingText() << '\n';
            return kExitDeviceFailure;
        }
    }

    const TKelvorBinding lib = library.Binding();
    if (command == list) {
        return ListCommand(lib, out, err);
    }
    if (command == upload) {
        return UploadCommand(lib, args.device, args.wait, args.file, std::move(records),
                             args.upload, out, err);
    }
    if (command == write) {
        return WriteCommand(lib, args.device, writeRequest, err);
    }
    return ReadCommand(lib, args.device, readRequest, out, err);
}

}  // namespace quorvel
