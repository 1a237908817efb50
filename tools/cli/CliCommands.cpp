#include "CliCommands.h"

#include <chrono>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "BoardIdentity.h"
#include "Errors.h"
#include "JsonReport.h"
#include "MultiUpload.h"
#include "RamWrites.h"
#include "Utils.h"

namespace quorvel {

namespace {

// "13: The data is not valid." as the vendor request window shows a code, and
// the reason after it on the same line.
void ReportCode(std::ostream& err, uint32_t code, const std::string& reason = {}) {
    err << CodeAndText(code) << (reason.empty() ? "" : " ") << reason << '\n';
}

// Raises Error when the request is outside the library's limits.
void CheckLimits(const VendorSetup& setup, size_t length) {
    if (const std::string problem = VendorSetupProblem(setup, length); !problem.empty()) {
        throw Error(problem);
    }
}

// The one board a single request goes to, or the status of the failure reported.
std::optional<uint32_t> ChooseOneBoard(const TKelvorBinding& lib, const BoardChoice& choice,
                                       const CliOutput& output, int* status) {
    const ChosenBoards chosen = ChooseBoards(lib, choice);
    if (chosen.status != kExitSuccess) {
        *status = ReportFailure(output, chosen.status, chosen.code, chosen.message);
        return std::nullopt;
    }
    return chosen.devices.front();
}

std::string Seconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds << " s";
    return text.str();
}

// "3 1-4: Upload Success, 0: <text>, back as 0925:3881, 0.412 s"
void PrintBoardLine(std::ostream& out, const BoardUpload& upload,
                    std::optional<double> waitSeconds) {
    const UploadOutcome& outcome = upload.outcome;
    out << upload.device << ' ' << (upload.port.empty() ? "-" : upload.port) << ": "
        << (outcome.code == 0 ? "Upload Success, " + CodeAndText(0)
                              : "Upload Failure, " + UploadReason(outcome));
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

VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data) {
    std::string joined;
    for (const std::string& token : data) {
        joined += (joined.empty() ? "" : " ") + token;
    }
    VendorWriteRequest write = ReadVendorWrite(joined, request, value, index);
    CheckLimits(write.setup, write.data.size());
    return write;
}

VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count) {
    VendorReadRequest read = ReadVendorRead(count, request, value, index);
    CheckLimits(read.setup, read.count);
    return read;
}

int ReportFailure(const CliOutput& output, int status, uint32_t code, const std::string& message) {
    if (message.empty()) {
        ReportCode(output.err, code);
    } else {
        output.err << message << '\n';
    }
    if (output.json) {
        PrintJsonLine(output.out, ErrorJson(status, code, message));
    }
    return status;
}

int ReportUploadFailure(const UploadOutcome& outcome, const std::string& file,
                        const CliOutput& output, const char* title) {
    if (output.json) {
        PrintJsonLine(output.out, FileJson(file, outcome));
    } else {
        output.out << title << '\n';
    }
    ReportCode(output.err, outcome.code, outcome.fileError);
    if (outcome.hexProblem) {
        // file:line: reason, as compilers name a bad line.
        const HexProblem& problem = *outcome.hexProblem;
        output.err << file << ":" << (problem.line > 0 ? std::to_string(problem.line) + ":" : "")
                   << " " << problem.reason << '\n';
    } else if (outcome.mismatch) {
        output.err << UploadReason(outcome) << '\n';
    }
    return kExitDeviceFailure;
}

int ListCommand(const TKelvorBinding& lib, bool longForm, const CliOutput& output) {
    if (const uint32_t code = lib.ReloadDeviceLinks();
        code != 0 && code != KELVOR_ERROR_PROC_NOT_FOUND) {
        return ReportFailure(output, kExitDeviceFailure, code, {});
    }
    const uint32_t mask = lib.Devices();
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

int UploadCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                  std::optional<double> waitSeconds, const std::string& file,
                  const std::vector<FirmwareRecord>& records, const UploadOptions& options,
                  const CliOutput& output) {
    const ChosenBoards chosen = ChooseBoards(lib, choice);
    if (chosen.status != kExitSuccess) {
        if (!output.json && chosen.message.empty()) {
            // As a single upload has always reported a missing board.
            return ReportUploadFailure({chosen.code, {}, {}, {}}, file, output);
        }
        return ReportFailure(output, chosen.status, chosen.code, chosen.message);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<BoardUpload> uploads =
        UploadBoards(lib, chosen.devices, records, options, waitSeconds);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool several = choice.all || chosen.devices.size() > 1;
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

int ReadCommand(const TKelvorBinding& lib, const BoardChoice& choice, const VendorReadRequest& read,
                const CliOutput& output) {
    int status = kExitSuccess;
    const std::optional<uint32_t> device = ChooseOneBoard(lib, choice, output, &status);
    if (!device) {
        return status;
    }
    ByteString buffer(read.count, '\0');
    size_t received = 0;
    const uint32_t code = lib.SingleVendorRead(
        *device, read.setup, {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()}, &received);
    buffer.resize(code == 0 ? received : 0);
    if (output.json) {
        nlohmann::json line = {{"type", "read"}, {"device", *device}};
        line.update(CodeJson(code));
        nlohmann::json bytes = nlohmann::json::array();
        for (const char byte : buffer) {
            bytes.push_back(static_cast<uint8_t>(byte));
        }
        line["bytes"] = bytes;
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
