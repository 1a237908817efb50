#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace simbus {
class Bus;
}

namespace quorvel {

// What every quorvel-sim command shares: where it reports, the exit status of
// the command that ran, and the bus. Each command adds its subcommand with a
// callback that reports through the session.
class SimSession {
public:
    SimSession(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    std::ostream& Out() { return out_; }
    int Status() const { return status_; }

    // Opens the bus, creating it when missing, then run gives the exit status;
    // a bus that cannot be opened fails with the reason.
    void OnBus(const std::function<int(simbus::Bus&)>& run);
    // The command is done with this status.
    void Finish(int status) { status_ = status; }
    // Reports why the command failed (the code's text when why is empty) and
    // finishes with exit status 1.
    int Fail(uint32_t code, const std::string& why = {});
    // Reports a refusal of what was typed and finishes with exit status 2.
    int Refuse(const std::string& why);

private:
    std::ostream& out_;
    std::ostream& err_;
    int status_ = 0;
};

}  // namespace quorvel
