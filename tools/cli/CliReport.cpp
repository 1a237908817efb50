#include "CliReport.h"

#include <ostream>

#include "JsonReport.h"
#include "Utils.h"

namespace quorvel {

void ReportCode(std::ostream& err, uint32_t code, const std::string& reason) {
    err << CodeAndText(code) << (reason.empty() ? "" : " ") << reason << '\n';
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

}  // namespace quorvel
