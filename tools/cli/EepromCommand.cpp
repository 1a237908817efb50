#include "EepromCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BoardOptions.h"
#include "CliSession.h"
#include "EepromArguments.h"
#include "EepromProgramming.h"
#include "Errors.h"
#include "JsonReport.h"
#include "Utils.h"

namespace quorvel {

namespace {

// What the eeprom commands were given.
struct EepromCommandLine {
    OneBoard board;
    EepromWriteArguments write;
    std::string count;
    ByteString image;
    size_t readCount = 0;
};

const std::vector<std::string> kEepromEntries = {"GetDevices", "GenericVendorWrite",
                                                 "GenericVendorRead", "KELVOR_CloseDevice"};

std::string Describe(const LoaderInfo& info) {
    return std::to_string(info.eepromBytes) + "-byte EEPROM at I2C address 0x" +
           Hex(info.i2cAddress, 2) + (info.addressBytes == 1 ? ", one-byte" : ", two-byte") +
           " addresses";
}

// The job's outcome: with --json one "eeprom" line, for people "EEPROM Failure"
// and the reason on err when it failed. Returns whether it succeeded.
bool Reported(const char* command, uint32_t device, const EepromOutcome& outcome,
              const CliOutput& output) {
    if (output.json) {
        PrintJsonLine(output.out, EepromJson(command, device, outcome));
    }
    if (outcome.code == 0) {
        return true;
    }
    if (!output.json) {
        output.out << "EEPROM Failure\n";
    }
    output.err << EepromReason(outcome) << '\n';
    return false;
}

// The image `eeprom write` was asked for: IDs only, or a checked HEX file.
int ReadWriteImage(EepromCommandLine& args, const CliOutput& output) {
    if (!args.write.c2) {
        if (args.write.c0.empty()) {
            throw Error("eeprom write needs --c0 VID PID or --c2 FILE");
        }
        args.image = C0ImageFromArguments(args.write);
        return kExitSuccess;
    }
    const uint32_t config = ConfigFromArguments(args.write, EepromKind::C2);
    const std::string& file = *args.write.c2;
    std::vector<FirmwareRecord> records;
    if (const UploadOutcome loaded = LoadFirmwareImage(file, records); loaded.code != 0) {
        return ReportUploadFailure(loaded, file, output, "EEPROM Failure");
    }
    try {
        args.image = C2Image(FirmwareHeader(config), records, kMaxEepromBytes);
    } catch (const EepromImageError& e) {
        if (!output.json) {
            output.out << "EEPROM Failure\n";
        }
        return ReportFailure(output, kExitDeviceFailure, KELVOR_ERROR_EEPROM_TOO_SMALL,
                             CodeAndText(KELVOR_ERROR_EEPROM_TOO_SMALL) + " " + e.what());
    }
    return kExitSuccess;
}

// One eeprom subcommand: check reads what was typed, run works on the board.
using EepromCheck = int (*)(EepromCommandLine& args, const CliOutput& output);
using EepromRun = int (*)(const TKelvorBinding& lib, uint32_t device, const EepromCommandLine& args,
                          const CliOutput& output);

CLI::App* AddEepromSubcommand(CLI::App* group, CliSession& session, const char* name,
                              const char* description,
                              const std::shared_ptr<EepromCommandLine>& args, EepromCheck check,
                              EepromRun run) {
    CLI::App* command = group->add_subcommand(name, description);
    AddBoardOption(command, args->board);
    session.AddJsonFlag(command);
    command->callback([&session, args, check, run] {
        session.Run([&session, args, check] { return check(*args, session.Output()); },
                    kEepromEntries,
                    [&session, args, run](const TKelvorLibrary& library) {
                        const TKelvorBinding lib = library.Binding();
                        int status = kExitSuccess;
                        const std::optional<uint32_t> device =
                            ChooseOneBoard(lib, args->board.Choice(), session.Output(), &status);
                        return device ? run(lib, *device, *args, session.Output()) : status;
                    });
    });
    return command;
}

}  // namespace

void AddEepromCommand(CLI::App& app, CliSession& session) {
    CLI::App* group = app.add_subcommand(
        "eeprom", "Program or read a board's EEPROM through Quorvel's loader (runs it in RAM)");
    group->require_subcommand(1);
    const auto args = std::make_shared<EepromCommandLine>();
    const auto nothingTyped = [](EepromCommandLine&, const CliOutput&) { return kExitSuccess; };

    CLI::App* write = AddEepromSubcommand(
        group, session, "write", "Write IDs (C0) or firmware (C2) and verify them", args,
        ReadWriteImage,
        [](const TKelvorBinding& lib, uint32_t device, const EepromCommandLine& a,
           const CliOutput& o) { return EepromWriteCommand(lib, device, a.image, o); });
    CLI::Option* c0 = write->add_option("--c0", args->write.c0, "IDs only, hexadecimal")
                          ->type_name("VID PID")
                          ->expected(2);
    write->add_option("--did", args->write.did, "Device release for --c0, hexadecimal")
        ->type_name("DID")
        ->needs(c0);
    write->add_option("--c2", args->write.c2, "Intel HEX firmware the board boots")
        ->type_name("FILE")
        ->excludes(c0);
    CLI::Option* config =
        write->add_option("--config", args->write.config, "Config byte, hexadecimal (default 00)")
            ->type_name("BYTE");
    write
        ->add_flag("--force-config", args->write.forceConfig,
                   "Write a config byte that keeps the board off the bus or sets reserved bits")
        ->needs(config);

    CLI::App* read = AddEepromSubcommand(
        group, session, "read", "Print the first COUNT bytes", args,
        [](EepromCommandLine& a, const CliOutput&) {
            a.readCount = ReadEepromCount(a.count);
            return kExitSuccess;
        },
        [](const TKelvorBinding& lib, uint32_t device, const EepromCommandLine& a,
           const CliOutput& o) { return EepromReadCommand(lib, device, a.readCount, o); });
    read->add_option("COUNT", args->count, "Number of bytes, up to 65536")->required();

    AddEepromSubcommand(group, session, "show", "Describe the image the EEPROM holds", args,
                        nothingTyped,
                        [](const TKelvorBinding& lib, uint32_t device, const EepromCommandLine&,
                           const CliOutput& o) { return EepromShowCommand(lib, device, o); });
    AddEepromSubcommand(group, session, "erase", "Blank the header, so that the board boots bare",
                        args, nothingTyped,
                        [](const TKelvorBinding& lib, uint32_t device, const EepromCommandLine&,
                           const CliOutput& o) { return EepromEraseCommand(lib, device, o); });
}

int EepromWriteCommand(const TKelvorBinding& lib, uint32_t device, const ByteString& image,
                       const CliOutput& output) {
    const EepromOutcome outcome = WriteEepromImage(lib, device, image);
    if (!Reported("write", device, outcome, output)) {
        return kExitDeviceFailure;
    }
    if (!output.json) {
        output.out << "EEPROM Success\n"
                   << outcome.written << " bytes written and verified, "
                   << Describe(*outcome.loader) << '\n';
    }
    return kExitSuccess;
}

int EepromReadCommand(const TKelvorBinding& lib, uint32_t device, size_t count,
                      const CliOutput& output) {
    const EepromOutcome outcome = ReadEepromBytes(lib, device, count);
    if (!Reported("read", device, outcome, output)) {
        return kExitDeviceFailure;
    }
    for (size_t at = 0; !output.json && at < outcome.bytes.size(); at += 16) {
        output.out << Hex(static_cast<uint32_t>(at), 4) << ':'
                   << BytesToHexDump(std::string_view(outcome.bytes).substr(at, 16)) << '\n';
    }
    return kExitSuccess;
}

int EepromShowCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output) {
    const EepromOutcome outcome = ReadEepromBytes(lib, device, std::nullopt);
    if (!Reported("show", device, outcome, output)) {
        return kExitDeviceFailure;
    }
    if (!output.json) {
        output.out << Describe(*outcome.loader) << '\n'
                   << DescribeEeprom(ReadEepromImage(AsBytes(outcome.bytes))) << '\n';
    }
    return kExitSuccess;
}

int EepromEraseCommand(const TKelvorBinding& lib, uint32_t device, const CliOutput& output) {
    const EepromOutcome outcome = EraseEeprom(lib, device);
    if (!Reported("erase", device, outcome, output)) {
        return kExitDeviceFailure;
    }
    if (!output.json) {
        output.out << "EEPROM Success\nheader blanked (" << outcome.written
                   << " bytes of FF, verified): the board boots bare, " << Describe(*outcome.loader)
                   << '\n';
    }
    return kExitSuccess;
}

}  // namespace quorvel
