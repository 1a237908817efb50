#include <gtest/gtest.h>

#include <algorithm>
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

// Every disagreement of one batch, each with the sequence that caused it,
// leaving out the cells where the chip is known to differ from s51.
std::string Disagreements(const std::vector<OracleRun>& runs,
                          const std::vector<std::vector<std::string>>& chipDiffers = {}) {
    const OracleSession s51 = RunInS51(runs);
    if (!s51.error.empty()) {
        return s51.error;
    }
    std::string out;
    fx2::Cpu8051Standalone board;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string stop;
        const Snapshot core = RunOnCore(runs[i], board, &stop);
        // The data pointers are compared through their copies in internal RAM.
        std::istringstream lines(
            Differences(core, s51.snapshots[i],
                        {fx2::sfr::DPL0, fx2::sfr::DPH0, fx2::sfr::DPL1, fx2::sfr::DPH1}));
        const std::vector<std::string> known =
            i < chipDiffers.size() ? chipDiffers[i] : std::vector<std::string>{};
        std::string diff = stop;
        for (std::string line; std::getline(lines, line);) {
            if (std::none_of(known.begin(), known.end(), [&line](const std::string& cell) {
                    return line.rfind(cell + ":", 0) == 0;
                })) {
                diff += line + '\n';
            }
        }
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
    std::vector<std::vector<std::string>> chipDiffers;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // HEX [| CELL, CELL ... | why the chip differs from s51 there]
        std::istringstream fields(line);
        std::string code;
        std::string cells;
        std::getline(fields, code, '|');
        std::getline(fields, cells, '|');
        runs.push_back(CodeFromText(code.substr(0, code.find_last_not_of(' ') + 1)));
        ASSERT_FALSE(runs.back().code.empty()) << "malformed line: " << line;
        chipDiffers.emplace_back();
        std::istringstream list(cells);
        for (std::string cell; std::getline(list, cell, ',');) {
            const size_t first = cell.find_first_not_of(' ');
            chipDiffers.back().push_back(
                cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
    }
    if (!runs.empty()) {
        EXPECT_EQ(Disagreements(runs, chipDiffers), "");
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
