#include "CliSession.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "Errors.h"

namespace quorvel {

void CliSession::AddProgramOptions(CLI::App& app) {
    CLI::Option* file = app.add_option("--device-library", deviceLibrary_,
                                       "Device library to load instead of libkelvor.so")
                            ->type_name("FILE");
    app.add_flag("--simulate", simulate_, "Use the simulated boards (libkelvor-sim.so)")
        ->excludes(file);
    AddJsonFlag(&app);
}

void CliSession::AddJsonFlag(CLI::App* command) {
    command->add_flag("--json", json_, "One JSON object per line (fields: see the man page)");
}

void CliSession::Run(const std::function<int()>& check, const std::vector<std::string>& entries,
                     const std::function<int(const TKelvorLibrary&)>& run) {
    const CliOutput output = Output();
    std::string fileName;
    int checked = kExitSuccess;
    try {
        fileName = ChooseDeviceLibrary(deviceLibrary_, simulate_);
        checked = check();
    } catch (const Error& e) {
        status_ = ReportFailure(output, kExitUsage, 0, e.what());
        return;
    }
    if (checked != kExitSuccess) {
        status_ = checked;
        return;
    }
    const TKelvorLibrary library(fileName);
    if (!library.Loaded()) {
        status_ = ReportFailure(output, kExitDeviceFailure, KELVOR_ERROR_MOD_NOT_FOUND,
                                library.MissingText());
        return;
    }
    const std::vector<std::string>& missing = library.MissingEntries();
    for (const std::string& entry : entries) {
        if (std::find(missing.begin(), missing.end(), entry) != missing.end()) {
            status_ = ReportFailure(output, kExitDeviceFailure, KELVOR_ERROR_PROC_NOT_FOUND,
                                    library.MissingText());
            return;
        }
    }
    status_ = run(library);
}

}  // namespace quorvel
