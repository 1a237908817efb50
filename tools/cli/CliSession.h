#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "CliReport.h"
#include "KELVOR.h"

namespace CLI {
class App;
}

namespace quorvel {

// What every quorvel-cli command shares: the device library named on the
// command line, --json, where it reports, and the exit status of the command
// that ran. Each command adds its subcommand with a callback that calls Run.
class CliSession {
public:
    CliSession(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // --device-library FILE | --simulate, and --json, on the program.
    void AddProgramOptions(CLI::App& app);
    // --json on a command, as it may be given after the command's name too.
    void AddJsonFlag(CLI::App* command);

    CliOutput Output() const { return {out_, err_, json_}; }
    int Status() const { return status_; }

    // The steps of every command. check reads and checks what was typed, before
    // any library is loaded: an Error it raises exits 2 with its message; it
    // returns kExitSuccess, or the status of a failure it has reported (a file
    // that fails its checks). Then the library is loaded, and without one of
    // the entries the command calls it exits 1. Then run gives the exit status.
    void Run(const std::function<int()>& check, const std::vector<std::string>& entries,
             const std::function<int(const TKelvorLibrary&)>& run);

private:
    std::ostream& out_;
    std::ostream& err_;
    std::string deviceLibrary_;
    bool simulate_ = false;
    bool json_ = false;
    int status_ = kExitSuccess;
};

}  // namespace quorvel
