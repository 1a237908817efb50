#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CoreHarness.h"

// The timers and the serial port are not stepped with the instructions: they
// work out when they next set a flag and catch up then, or when their registers
// are read or written, or when a run ends. Run one instruction at a time, the
// core catches them up after every instruction, as the chip counts; a long run,
// or one cut by cycle limits anywhere, must pass through the same states.
namespace fx2test {
namespace {

struct Cut {
    const char* name;
    // The next run's limits, with this many instructions left to the halt.
    fx2::RunLimits (*next)(std::mt19937& rng, uint64_t left);
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

constexpr Cut kCuts[] = {
    {"one_run", [](std::mt19937&,
                   uint64_t left) { return fx2::RunLimits{.instructions = left, .stopAt = {}}; }},
    {"instruction_limits",
     [](std::mt19937& rng, uint64_t) {
         return fx2::RunLimits{.instructions = 1 + rng() % 400, .stopAt = {}};
     }},
    {"cycle_limits",
     [](std::mt19937& rng, uint64_t) {
         fx2::RunLimits limits;
         limits.cycles = 1 + rng() % 700;
         return limits;
     }},
    {"both_limits",
     [](std::mt19937& rng, uint64_t) {
         return fx2::RunLimits{
             .instructions = 1 + rng() % 300, .cycles = 1 + rng() % 300, .stopAt = {}};
     }},
};

class CatchUp : public testing::TestWithParam<std::tuple<const char*, Cut>> {};

TEST_P(CatchUp, RunsPassThroughTheStatesOfSteppedOnes) {
    const auto& [name, cut] = GetParam();
    const std::string path = std::string(FX2CORE_PROGRAM_DIR) + "/" + name + ".ihx";
    const std::vector<uint8_t> code = LoadHexImage(path);
    ASSERT_FALSE(code.empty()) << path << " was not assembled (sdas8051 missing?)";
    fx2::Cpu8051Standalone stepped;
    fx2::Cpu8051Standalone chunked;
    for (fx2::Cpu8051Standalone* board : {&stepped, &chunked}) {
        std::copy(code.begin(), code.end(), board->Ram().begin());
        board->Cpu().Reset();
    }
    // The stop address would make every run look between all instructions.
    ASSERT_EQ(stepped.Cpu().Run({.instructions = 1'000'000, .stopAt = 0x3FFE}),
              fx2::StopReason::StopAddress);
    const uint64_t length = stepped.Cpu().Instructions();
    stepped.Cpu().Reset();

    std::mt19937 rng(7);
    for (unsigned runs = 1; chunked.Cpu().Instructions() < length; ++runs) {
        chunked.Cpu().Run(cut.next(rng, length - chunked.Cpu().Instructions()));
        while (stepped.Cpu().Instructions() < chunked.Cpu().Instructions()) {
            stepped.Cpu().Run({.instructions = 1, .stopAt = {}});
        }
        ASSERT_EQ(chunked.Cpu().Save(), stepped.Cpu().Save()) << "after run " << runs;
    }
    EXPECT_EQ(chunked.Cpu().Fault(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, CatchUp,
                         testing::Combine(testing::Values("timers", "serial", "interrupts",
                                                          "clocks"),
                                          testing::ValuesIn(kCuts)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace fx2test
