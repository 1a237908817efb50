#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

#include "ExitStatus.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"

// quorvel-sim clock hold | run | advance MS: the bus clock that board time follows.
namespace quorvel {

namespace {

int Report(SimSession& session, simbus::Bus& bus, uint32_t code) {
    if (code != 0) {
        return session.Fail(code);
    }
    session.Out() << "clock " << (bus.ClockHeld() ? "held" : "runs") << " at " << bus.ClockMs()
                  << " ms\n";
    return kExitSuccess;
}

}  // namespace

void AddClockCommand(CLI::App& app, SimSession& session) {
    CLI::App* clock =
        app.add_subcommand("clock", "Hold, run or advance the bus clock (board time)");
    clock->require_subcommand(1);
    CLI::App* hold = clock->add_subcommand("hold", "Stop board time where it is");
    CLI::App* run = clock->add_subcommand("run", "Let board time follow the clock again");
    const auto ms = std::make_shared<unsigned>(0);
    CLI::App* advance = clock->add_subcommand("advance", "Run a held clock on by MS milliseconds");
    advance->add_option("MS", *ms, "Milliseconds of board time")
        ->required()
        ->check(Whole("a number of milliseconds", 1, 3'600'000));
    hold->callback([&session] {
        session.OnBus([&](simbus::Bus& bus) { return Report(session, bus, bus.HoldClock()); });
    });
    run->callback([&session] {
        session.OnBus([&](simbus::Bus& bus) { return Report(session, bus, bus.RunClock()); });
    });
    advance->callback([&session, ms] {
        session.OnBus([&](simbus::Bus& bus) {
            if (!bus.ClockHeld()) {
                return session.Refuse("the clock runs; hold it first (quorvel-sim clock hold)");
            }
            return Report(session, bus, bus.AdvanceClock(*ms));
        });
    });
}

}  // namespace quorvel
