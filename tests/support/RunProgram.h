#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one of the built programs with QUORVEL_SIM_BUS set to bus and waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& bus);
