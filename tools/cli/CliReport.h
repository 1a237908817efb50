#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ExitStatus.h"
#include "FirmwareDownload.h"

namespace quorvel {

// Where a command reports: results on out, and for people the code and its
// text on err. With json every result and failure is also one JSON line on out.
struct CliOutput {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
};

// "13: The data is not valid." as the vendor request window shows a code, and
// the reason after it on the same line.
void ReportCode(std::ostream& err, uint32_t code, const std::string& reason = {});

// A failure before any board was asked: the message, else the code and its
// text, on err, and an "error" line with --json. Returns status.
int ReportFailure(const CliOutput& output, int status, uint32_t code, const std::string& message);
// A firmware file that failed its checks, or a single upload that failed:
// the title on out; the code and its text, then what went wrong, on err.
int ReportUploadFailure(const UploadOutcome& outcome, const std::string& file,
                        const CliOutput& output, const char* title = "Upload Failure");

}  // namespace quorvel
