#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CoreHarness.h"
#include "RandomSequence.h"

// Random straight-line sequences on the core and in s51, compared after each.
// FX2CORE_RANDOM_SECONDS bounds the run (default 4), FX2CORE_RANDOM_SEED
// repeats one; with FX2CORE_KEEP set, a sequence that disagrees is appended to
// the regression file, which every run replays first.
namespace fx2test {
namespace {

constexpr size_t kBatch = 100;  // sequences per s51 session

// Every disagreement of one batch, each with the sequence that caused it.
std::string Disagreements(const std::vector<OracleRun>& runs) {
    const OracleSession s51 = RunInS51(runs);
    if (!s51.error.empty()) {
        return s51.error;
    }
    std::string out;
    fx2::Cpu8051Standalone board;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string stop;
        const Snapshot core = RunOnCore(runs[i], board, &stop);
        const std::string diff =
            stop + Differences(core, s51.snapshots[i],
                               {fx2::sfr::DPL0, fx2::sfr::DPH0, fx2::sfr::DPL1, fx2::sfr::DPH1});
        if (!diff.empty()) {
            out += CodeText(runs[i]) + "\n" + diff;
        }
    }
    return out;
}

void Keep(const std::string& disagreements) {
    if (!std::getenv("FX2CORE_KEEP")) {
        return;
    }
    std::ofstream file(FX2CORE_REGRESSIONS, std::ios::app);
    std::istringstream lines(disagreements);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find(' ') == std::string::npos) {
            file << line << '\n';
        }
    }
}

TEST(RandomDifferential, KeptRegressionsAgree) {
    if (!S51Available()) {
        GTEST_SKIP() << "s51 (package sdcc-ucsim) is not installed";
    }
    std::ifstream file(FX2CORE_REGRESSIONS);
    ASSERT_TRUE(file) << FX2CORE_REGRESSIONS;
    std::vector<OracleRun> runs;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        runs.push_back(CodeFromText(line));
        ASSERT_FALSE(runs.back().code.empty()) << "malformed line: " << line;
    }
    if (!runs.empty()) {
        EXPECT_EQ(Disagreements(runs), "");
    }
}

TEST(RandomDifferential, RandomSequencesAgree) {
    if (!S51Available()) {
        GTEST_SKIP() << "s51 (package sdcc-ucsim) is not installed";
    }
    const char* secondsText = std::getenv("FX2CORE_RANDOM_SECONDS");
    const char* seedText = std::getenv("FX2CORE_RANDOM_SEED");
    const double seconds = secondsText ? std::atof(secondsText) : 4.0;
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                   : std::random_device{}();
    std::mt19937 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t sequences = 0;
    do {
        std::vector<OracleRun> runs;
        for (size_t i = 0; i < kBatch; ++i) {
            runs.push_back(RandomSequence(rng));
        }
        const std::string disagreements = Disagreements(runs);
        Keep(disagreements);
        ASSERT_EQ(disagreements, "") << "seed " << seed;
        sequences += runs.size();
    } while (std::chrono::steady_clock::now() < end);
    RecordProperty("sequences", static_cast<int>(sequences));
    std::printf("%zu random sequences agree (seed %u)\n", sequences, seed);
}

}  // namespace
}  // namespace fx2test
