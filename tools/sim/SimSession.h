#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace fx2 {
class Fx2Board;
}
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

    // Opens the bus, then run gives the exit status; a bus that cannot be opened
    // fails with the reason. A missing bus is made with a bare board plugged, as
    // every program makes it.
    void OnBus(const std::function<int(simbus::Bus&)>& run);
    // The command is done with this status.
    void Finish(int status) { status_ = status; }
    // Reports why the command failed (the code's text when why is empty) and
    // finishes with exit status 1.
    int Fail(uint32_t code, const std::string& why = {});
    // Reports a refusal of what was typed and finishes with exit status 2.
    int Refuse(const std::string& why);
    // The board at index; nullptr once it has failed saying why there is none.
    std::unique_ptr<fx2::Fx2Board> BoardAt(const simbus::Bus& bus, unsigned index);
    // Tells the user something on the error stream that is no failure.
    void Note(const std::string& what);

private:
    std::ostream& out_;
    std::ostream& err_;
    int status_ = 0;
};

}  // namespace quorvel
