#include "QuorvelCli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BoardChoice.h"
#include "CliCommands.h"
#include "EepromCommands.h"
#include "Errors.h"
#include "JsonReport.h"
#include "KELVOR.h"
#include "WatchCommand.h"

namespace quorvel {

namespace {

struct Arguments {
    std::string deviceLibrary;
    bool simulate = false;
    BoardChoice boards;
    std::optional<uint32_t> device;
    std::optional<std::string> port;
    bool json = false;
    bool longForm = false;
    std::optional<double> wait;
    UploadOptions upload;
    std::string file;
    std::string request, value, index, count;
    std::vector<std::string> data;
    EepromWriteArguments eeprom;
};

void AddDeviceLibraryOptions(CLI::App& app, Arguments& args) {
    CLI::Option* file = app.add_option("--device-library", args.deviceLibrary,
                                       "Device library to load instead of libkelvor.so")
                            ->type_name("FILE");
    app.add_flag("--simulate", args.simulate, "Use the simulated boards (libkelvor-sim.so)")
        ->excludes(file);
}

// Any number of boards for an upload.
void AddBoardOptions(CLI::App* command, Arguments& args) {
    CLI::Option* device =
        command
            ->add_option("--device", args.boards.devices,
                         "Device index, may be repeated (default: the lowest present)")
            ->type_name("N")
            ->check(CLI::Range(0, 31))
            ->allow_extra_args(false);
    CLI::Option* port =
        command
            ->add_option("--port", args.boards.ports,
                         "Board plugged at port path PATH (e.g. 1-2.3), may be repeated")
            ->type_name("PATH")
            ->allow_extra_args(false);
    command->add_flag("--all", args.boards.all, "Every present board, all at once")
        ->excludes(device)
        ->excludes(port);
}

// One board for a single request.
void AddBoardOption(CLI::App* command, Arguments& args) {
    CLI::Option* device =
        command->add_option("--device", args.device, "Device index (default: the lowest present)")
            ->type_name("N")
            ->check(CLI::Range(0, 31));
    command->add_option("--port", args.port, "Board plugged at port path PATH (e.g. 1-2.3)")
        ->type_name("PATH")
        ->excludes(device);
}

void AddJsonFlag(CLI::App* command, Arguments& args) {
    command->add_flag("--json", args.json, "One JSON object per line (fields: see the man page)");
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

struct EepromCommandLine {
    CLI::App* group;
    CLI::App* write;
    CLI::App* read;
    CLI::App* show;
    CLI::App* erase;
};

// eeprom write | read | show | erase, each for the board named with --device.
EepromCommandLine AddEepromCommands(CLI::App& app, Arguments& args) {
    CLI::App* group = app.add_subcommand(
        "eeprom", "Program or read a board's EEPROM through Quorvel's loader (runs it in RAM)");
    group->require_subcommand(1);
    const auto addDevice = [&args](CLI::App* command) {
        command->add_option("--device", args.device, "Device index")
            ->type_name("N")
            ->check(CLI::Range(0, 31))
            ->required();
    };
    CLI::App* write =
        group->add_subcommand("write", "Write IDs (C0) or firmware (C2) and verify them");
    addDevice(write);
    CLI::Option* c0 = write->add_option("--c0", args.eeprom.c0, "IDs only, hexadecimal")
                          ->type_name("VID PID")
                          ->expected(2);
    write->add_option("--did", args.eeprom.did, "Device release for --c0, hexadecimal")
        ->type_name("DID")
        ->needs(c0);
    write->add_option("--c2", args.eeprom.c2, "Intel HEX firmware the board boots")
        ->type_name("FILE")
        ->excludes(c0);
    write->add_option("--config", args.eeprom.config, "Config byte, hexadecimal (default 00)")
        ->type_name("BYTE");
    CLI::App* read = group->add_subcommand("read", "Print the first COUNT bytes");
    addDevice(read);
    read->add_option("COUNT", args.count, "Number of bytes, up to 65536")->required();
    CLI::App* show = group->add_subcommand("show", "Describe the image the EEPROM holds");
    addDevice(show);
    CLI::App* erase =
        group->add_subcommand("erase", "Blank the header, so that the board boots bare");
    addDevice(erase);
    return {group, write, read, show, erase};
}

// The entries each command calls.
std::vector<std::string> EntriesFor(const CLI::App& command, const Arguments& args) {
    const std::string name = command.get_name();
    std::vector<std::string> needed;
    if (name == "list" || name == "watch" || (name == "upload" && args.wait)) {
        needed = {"GetDevices", "QueryDeviceInfo"};
    } else if (args.boards.devices.empty()) {
        needed = {"GetDevices"};
    }
    if (name == "watch") {
        needed.push_back("ClearDevices");
    }
    if (command.get_parent() != nullptr && command.get_parent()->get_name() == "eeprom") {
        return {"GetDevices", "GenericVendorWrite", "GenericVendorRead", "KELVOR_CloseDevice"};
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
    list->add_flag("--long", args.longForm, "INDEX: PORT VID:PID [SERIAL] instead");
    AddJsonFlag(list, args);
    CLI::App* upload =
        app.add_subcommand("upload", "Load an Intel HEX file into the RAM of one or more boards");
    AddBoardOptions(upload, args);
    AddJsonFlag(upload, args);
    upload->add_option("--wait", args.wait, "Wait up to SECONDS for the board to come back")
        ->type_name("SECONDS")
        ->check(WaitRange());
    upload->add_flag("--merge", args.upload.merge,
                     "Join adjacent records into requests of up to 4096 bytes");
    upload->add_flag("--verify", args.upload.verify,
                     "Read the RAM back before the release; a difference fails (536870913)");
    upload->add_option("FILE", args.file, "Intel HEX file")->required();
    CLI::App* write = app.add_subcommand("write", "Send one vendor request with data");
    AddBoardOption(write, args);
    AddJsonFlag(write, args);
    AddRequestFields(write, args);
    write->add_option("DATA", args.data, "Bytes to send, hexadecimal");
    CLI::App* read = app.add_subcommand("read", "Send one vendor request that reads data");
    AddBoardOption(read, args);
    AddJsonFlag(read, args);
    AddRequestFields(read, args);
    read->add_option("COUNT", args.count, "Number of bytes to read")->required();
    CLI::App* watch = app.add_subcommand("watch", "Print arrivals and removals until interrupted");
    AddJsonFlag(watch, args);
    const EepromCommandLine eeprom = AddEepromCommands(app, args);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        if (status == 0) {
            return kExitSuccess;
        }
        // Once the command is known, --json keeps its promise of JSON on out.
        if (!app.get_subcommands().empty() &&
            std::find(argv, argv + argc, std::string_view("--json")) != argv + argc) {
            PrintJsonLine(out, ErrorJson(kExitUsage, 0, e.what()));
        }
        return kExitUsage;
    }

    // What was typed is read and checked before any library is loaded: input
    // errors exit 2, a file that fails its checks fails the upload.
    const CLI::App* command = app.get_subcommands().front();
    if (command == eeprom.group) {
        command = command->get_subcommands().front();
    }
    if (args.device) {
        args.boards.devices.push_back(*args.device);
    }
    if (args.port) {
        args.boards.ports.push_back(*args.port);
    }
    const CliOutput output{out, err, args.json};
    std::string fileName;
    VendorWriteRequest writeRequest;
    VendorReadRequest readRequest;
    std::vector<FirmwareRecord> records;
    ByteString eepromImage;
    uint32_t eepromConfig = 0;
    size_t eepromCount = 0;
    try {
        fileName = ChooseDeviceLibrary(args.deviceLibrary, args.simulate);
        if (command == write) {
            writeRequest = ReadWriteArguments(args.request, args.value, args.index, args.data);
        } else if (command == read) {
            readRequest = ReadReadArguments(args.request, args.value, args.index, args.count);
        } else if (command == eeprom.write && !args.eeprom.c2) {
            if (args.eeprom.c0.empty()) {
                throw Error("eeprom write needs --c0 VID PID or --c2 FILE");
            }
            eepromImage = C0ImageFromArguments(args.eeprom);
        } else if (command == eeprom.write) {
            eepromConfig = ConfigFromArguments(args.eeprom);
        } else if (command == eeprom.read) {
            eepromCount = ReadEepromCount(args.count);
        }
        if (const std::string repeated = RepeatedBoard(args.boards); !repeated.empty()) {
            throw Error(repeated);
        }
    } catch (const Error& e) {
        return ReportFailure(output, kExitUsage, 0, e.what());
    }
    if (command == upload) {
        if (const UploadOutcome loaded = LoadFirmwareImage(args.file, records); loaded.code != 0) {
            return ReportUploadFailure(loaded, args.file, output);
        }
    }
    if (command == eeprom.write && args.eeprom.c2) {
        const std::string& file = *args.eeprom.c2;
        if (const UploadOutcome loaded = LoadFirmwareImage(file, records); loaded.code != 0) {
            return ReportUploadFailure(loaded, file, output, "EEPROM Failure");
        }
        try {
            eepromImage = C2Image(FirmwareHeader(eepromConfig), records, kMaxEepromBytes);
        } catch (const EepromImageError& e) {
            output.out << "EEPROM Failure\n";
            return ReportFailure(output, kExitDeviceFailure, 0,
                                 CodeAndText(KELVOR_ERROR_EEPROM_TOO_SMALL) + " " + e.what());
        }
    }

    const TKelvorLibrary library(fileName);
    if (!library.Loaded()) {
        return ReportFailure(output, kExitDeviceFailure, KELVOR_ERROR_MOD_NOT_FOUND,
                             library.MissingText());
    }
    for (const std::string& entry : EntriesFor(*command, args)) {
        const auto& missing = library.MissingEntries();
        if (std::find(missing.begin(), missing.end(), entry) != missing.end()) {
            return ReportFailure(output, kExitDeviceFailure, KELVOR_ERROR_PROC_NOT_FOUND,
                                 library.MissingText());
        }
    }

    const TKelvorBinding lib = library.Binding();
    if (command == list) {
        return ListCommand(lib, args.longForm, output);
    }
    if (command == upload) {
        return UploadCommand(lib, args.boards, args.wait, args.file, records, args.upload, output);
    }
    if (command == write) {
        return WriteCommand(lib, args.boards, writeRequest, output);
    }
    if (command == watch) {
        return WatchCommand(library, output);
    }
    if (command == eeprom.write) {
        return EepromWriteCommand(lib, *args.device, eepromImage, output);
    }
    if (command == eeprom.read) {
        return EepromReadCommand(lib, *args.device, eepromCount, output);
    }
    if (command == eeprom.show) {
        return EepromShowCommand(lib, *args.device, output);
    }
    if (command == eeprom.erase) {
        return EepromEraseCommand(lib, *args.device, output);
    }
    return ReadCommand(lib, args.boards, readRequest, output);
}

}  // namespace quorvel
