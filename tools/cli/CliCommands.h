#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "BoardChoice.h"
#include "ExitStatus.h"
#include "FirmwareDownload.h"
#include "KelvorBinding.h"
#include "VendorSetup.h"

namespace quorvel {

// The longest --wait after an upload.
inline constexpr double kMaxWaitSeconds = 3600;

// Where a command reports: results on out, and for people the code and its
// text on err. With json every result and failure is also one JSON line on out.
struct CliOutput {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
};

// A request typed on the command line, read and checked against the device
// library's limits before any library is loaded. Raises Error naming the field.
VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data);
VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count);

// A failure before any board was asked: the message, else the code and its
// text, on err, and an "error" line with --json. Returns status.
int ReportFailure(const CliOutput& output, int status, uint32_t code, const std::string& message);
// A firmware file that failed its checks, or a single upload that failed:
// the title on out; the code and its text, then what went wrong, on err.
int ReportUploadFailure(const UploadOutcome& outcome, const std::string& file,
                        const CliOutput& output, const char* title = "Upload Failure");

// The commands of quorvel-cli over the binding. Without a board named the
// lowest present index is used.
// One line per present board: "INDEX: PID=XXXX", or with longForm
// "INDEX: PORT VVVV:PPPP [SERIAL]".
int ListCommand(const TKelvorBinding& lib, bool longForm, const CliOutput& output);
// Sends records already read and checked from file to the chosen boards at
// once. One board named alone reports as "Upload Success" (and the list after
// a wait); several, or --all, one line per board and a summary.
int UploadCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                  std::optional<double> waitSeconds, const std::string& file,
                  const std::vector<FirmwareRecord>& records, const UploadOptions& options,
                  const CliOutput& output);
int WriteCommand(const TKelvorBinding& lib, const BoardChoice& choice,
                 const VendorWriteRequest& write, const CliOutput& output);
int ReadCommand(const TKelvorBinding& lib, const BoardChoice& choice, const VendorReadRequest& read,
                const CliOutput& output);

}  // namespace quorvel
