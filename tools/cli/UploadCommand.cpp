#include "UploadCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include "BoardOptions.h"
#include "CliSession.h"
#include "Errors.h"
#include "JsonReport.h"
#include "ListCommand.h"
#include "MultiUpload.h"
#include "Utils.h"

namespace quorvel {

namespace {

struct UploadArguments {
    BoardChoice boards;
    std::optional<double> wait;
    UploadOptions options;
    std::string file;
};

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

// The entries an upload calls: a wait lists the boards that come back.
std::vector<std::string> UploadEntries(const UploadArguments& args) {
    std::vector<std::string> needed;
    if (args.wait) {
        needed = {"GetDevices", "QueryDeviceInfo", "ClearDevices"};
    } else if (args.boards.devices.empty()) {
        needed = {"GetDevices"};
    }
    needed.insert(needed.end(), {"GenericVendorWrite", "KELVOR_CloseDevice"});
    if (args.options.verify) {
        needed.push_back("GenericVendorRead");
    }
    return needed;
}

std::string Seconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds << " s";
    return text.str();
}

// "3 1-4: Upload Success, back as 0925:3881, 0.412 s", or "... Upload Failure, <reason>, ..."
void PrintBoardLine(std::ostream& out, const BoardUpload& upload,
                    std::optional<double> waitSeconds) {
    const UploadOutcome& outcome = upload.outcome;
    out << upload.device << ' ' << (upload.port.empty() ? "-" : upload.port) << ": "
        << (outcome.code == 0 ? "Upload Success" : "Upload Failure, " + UploadReason(outcome));
    if (outcome.mismatch) {
        out << " (" << CodeAndText(outcome.code) << ")";
    }
    if (upload.returned) {
        out << ", back as " << IdText(upload.returned->vendorId) << ':'
            << IdText(upload.returned->productId);
    } else if (outcome.code == 0 && waitSeconds) {
        out << ", not back within " << *waitSeconds << " s";
    }
    out << ", " << Seconds(upload.seconds) << '\n';
}

int ReportBoards(const std::vector<BoardUpload>& uploads, std::optional<double> waitSeconds,
                 double seconds, const CliOutput& output) {
    std::vector<uint32_t> failed;
    for (const BoardUpload& upload : uploads) {
        if (upload.outcome.code != 0) {
            failed.push_back(upload.device);
        }
        if (output.json) {
            PrintJsonLine(output.out, UploadJson(upload));
        } else {
            PrintBoardLine(output.out, upload, waitSeconds);
        }
    }
    const size_t succeeded = uploads.size() - failed.size();
    if (output.json) {
        PrintJsonLine(output.out, {{"type", "summary"},
                                   {"result", failed.empty() ? "success" : "failure"},
                                   {"boards", uploads.size()},
                                   {"succeeded", succeeded},
                                   {"failed", failed},
                                   {"seconds", seconds}});
    } else {
        output.out << (failed.empty() ? "Upload Success: " : "Upload Failure: ") << succeeded
                   << " of " << uploads.size() << " boards succeeded, " << Seconds(seconds);
        for (size_t i = 0; i < failed.size(); ++i) {
            output.out << (i == 0 ? "; failed: " : ", ") << failed[i];
        }
        output.out << '\n';
    }
    return failed.empty() ? kExitSuccess : kExitDeviceFailure;
}

// One board named alone: the report the command has always given.
int ReportSingleBoard(const TKelvorBinding& lib, const BoardUpload& upload,
                      std::optional<double> waitSeconds, const std::string& file,
                      const CliOutput& output) {
    if (upload.outcome.code != 0) {
        return ReportUploadFailure(upload.outcome, file, output);
    }
    output.out << "Upload Success\n";
    if (waitSeconds) {
        lib.ClearDevices();
        ListCommand(lib, false, output);
    }
    return kExitSuccess;
}

}  // namespace

void AddUploadCommand(CLI::App& app, CliSession& session) {
    CLI::App* upload =
        app.add_subcommand("upload", "Load an Intel HEX file into the RAM of one or more boards");
    const auto args = std::make_shared<UploadArguments>();
    AddBoardOptions(upload, args->boards);
    session.AddJsonFlag(upload);
    upload->add_option("--wait", args->wait, "Wait up to SECONDS for the board to come back")
        ->type_name("SECONDS")
        ->check(WaitRange());
    upload->add_flag("--merge", args->options.merge,
                     "Join adjacent records into requests of up to 4096 bytes");
    upload->add_flag(
        "--verify", args->options.verify,
        "Read the RAM back before the release; a difference fails, 536870913 (0x20000001)");
    upload->add_option("FILE", args->file, "Intel HEX file")->required();
    upload->callback([&session, args] {
        const auto records = std::make_shared<std::vector<FirmwareRecord>>();
        session.Run(
            [&session, args, records] {
                if (const std::string repeated = RepeatedBoard(args->boards); !repeated.empty()) {
                    throw Error(repeated);
                }
                if (const UploadOutcome loaded = LoadFirmwareImage(args->file, *records);
                    loaded.code != 0) {
                    return ReportUploadFailure(loaded, args->file, session.Output());
                }
                return kExitSuccess;
            },
            UploadEntries(*args),
            [&session, args, records](const TKelvorLibrary& library) {
                return UploadCommand(library.Binding(), args->boards, args->wait, args->file,
                                     *records, args->options, session.Output());
            });
    });
}

int UploadCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                  std::optional<double> waitSeconds, const std::string& file,
                  const std::vector<FirmwareRecord>& records, const UploadOptions& options,
                  const CliOutput& output) {
    const ChosenBoards chosen = ChooseBoards(lib, choice);
    const bool several = choice.all || choice.devices.size() + choice.ports.size() > 1;
    if (chosen.status != kExitSuccess) {
        if (!output.json && !several && chosen.status == kExitDeviceFailure) {
            output.out << "Upload Failure\n";  // as every single upload that fails says
        }
        return ReportFailure(output, chosen.status, chosen.code, chosen.message);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<BoardUpload> uploads =
        UploadBoards(lib, chosen.devices, records, options, waitSeconds);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!several && !output.json) {
        return ReportSingleBoard(lib, uploads.front(), waitSeconds, file, output);
    }
    for (const BoardUpload& upload : uploads) {
        if (upload.outcome.code != 0) {
            output.err << "board " << upload.device << ": " << UploadReason(upload.outcome) << '\n';
        }
    }
    if (waitSeconds) {
        lib.ClearDevices();
    }
    return ReportBoards(uploads, waitSeconds, seconds, output);
}

}  // namespace quorvel
