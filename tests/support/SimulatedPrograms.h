#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "SimServer.h"
#include "TempDirectory.h"

// quorvel-cli --simulate and quorvel-sim as separate processes on a private bus.
class SimulatedPrograms : public testing::Test {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    ProgramRun Sim(const std::vector<std::string>& args) {
        return RunProgram("quorvel-sim", args, bus_);
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};
