#include <gtest/gtest.h>

#include "CoreHarness.h"

// The programs in programs/ run on the core and in s51; the final internal
// RAM, SFRs, XDATA, instruction count and serial output must agree. Cycle
// counts are not compared: s51's DS80C320 model does not use the FX2's table.
namespace fx2test {
namespace {

struct Program {
    const char* name;
    // Where timing decides: the timer counts left over, and whether the number
    // of instructions (polling loops) can be compared.
    SfrList ignored = {};
    bool timed = false;
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

class OracleProgram : public testing::TestWithParam<Program> {};

TEST_P(OracleProgram, EndsInTheStateS51Reaches) {
    if (!S51Available()) {
        GTEST_SKIP() << "s51 (package sdcc-ucsim) is not installed";
    }
    const std::string path = std::string(FX2CORE_PROGRAM_DIR) + "/" + GetParam().name + ".ihx";
    const OracleRun run{LoadHexImage(path), 0x3FFE};
    ASSERT_FALSE(run.code.empty()) << path << " was not assembled (sdas8051 missing?)";

    fx2::Cpu8051Standalone board;
    std::string stop;
    const Snapshot core = RunOnCore(run, board, &stop);
    ASSERT_EQ(stop, "");
    const OracleSession s51 = RunInS51({run});
    ASSERT_EQ(s51.error, "");
    ASSERT_EQ(s51.snapshots.size(), 1u);
    EXPECT_EQ(Differences(core, s51.snapshots[0], GetParam().ignored, !GetParam().timed), "");
    EXPECT_EQ(board.Cpu().SerialOutput(), s51.serial);
}

using namespace fx2::sfr;

INSTANTIATE_TEST_SUITE_P(
    Programs, OracleProgram,
    testing::Values(Program{"alu", {}}, Program{"logic", {}}, Program{"banks", {}},
                    Program{"jumps", {}}, Program{"memory", {}}, Program{"interrupts", {}},
                    Program{"timers", {TL0, TH0, TL1, TL2}, true}, Program{"serial", {TL1}, true}),
    [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fx2test
