#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SimTool.h"
#include "TempDirectory.h"

// quorvel-sim trace on the project's demo image.
namespace quorvel {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result Trace(std::vector<const char*> args) {
    args.insert(args.begin(), {"quorvel-sim", "trace"});
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunQuorvelSim(static_cast<int>(args.size()), args.data(), out, err);
    return {status, out.str(), err.str()};
}

const std::string kDemo = std::string(QUORVEL_DEMO_HEX);

TEST(TraceCommand, PrintsEachInstructionDisassembledBeforeItRuns) {
    const Result r = Trace({"-n", "3", kDemo.c_str()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "0000  02 00 06  LJMP 0x0006            A=00 PSW=00 SP=07 DPTR=0000\n"
              "0006  75 81 20  MOV 0x81,#0x20         A=00 PSW=00 SP=07 DPTR=0000\n"
              "0009  12 02 B0  LCALL 0x02B0           A=00 PSW=00 SP=20 DPTR=0000\n"
              "serial: \"\"\n"
              "stopped: after 3 instructions\n"
              "3 instructions, 11 cycles, 0.000004 s at 12 MHz\n");
}

TEST(TraceCommand, RunsTheDemoUntilAnAddressAndNamesWhatIsNotModelled) {
    // 0x0075 is the demo's delay routine, reached after main set 48 MHz, OEA and
    // USBCS; the core alone has neither the ports nor the USB engine.
    const Result r = Trace({"-q", "-n", "100000", "--until", "0075", kDemo.c_str()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped: at 0075\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at 48 MHz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not modelled, touched: SFR B2 XDATA E680\n"), std::string::npos) << r.out;
}

TEST(TraceCommand, ShowsTheReservedOpcodeItStopsOn) {
    const TempDirectory temp;
    // INC A; NOP; 0xA5
    const std::string path =
        temp.Write("reserved.hex", ":020000000400FA\n:01000200A558\n:00000001FF\n");
    const Result r = Trace({path.c_str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("0002  A5        DB 0xA5  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stopped: reserved opcode 0xA5 at 0x0002\n"), std::string::npos) << r.out;
}

struct RefusedTrace {
    const char* name;
    std::vector<const char*> args;
    const char* message;
};

void PrintTo(const RefusedTrace& r, std::ostream* os) {
    *os << r.name;
}

class TraceRefuses : public testing::TestWithParam<RefusedTrace> {};

// A count that is no whole number of instructions, or a stop address that is
// none, is refused before anything runs: none of them runs until killed.
TEST_P(TraceRefuses, WhatIsNoCountOrAddress) {
    std::vector<const char*> args = GetParam().args;
    args.push_back(kDemo.c_str());
    const Result r = Trace(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, TraceRefuses,
    testing::Values(RefusedTrace{"negative_count",
                                 {"-n", "-1"},
                                 "--count: '-1' is not a number of instructions from 0 to "
                                 "18446744073709551615"},
                    RefusedTrace{"count_past_64_bits",
                                 {"-n", "18446744073709551616"},
                                 "'18446744073709551616' is not a number of instructions"},
                    RefusedTrace{"count_in_floating_point",
                                 {"-n", "1e23"},
                                 "'1e23' is not a number of instructions"},
                    RefusedTrace{"empty_stop_address",
                                 {"--until", ""},
                                 "--until: '' is not a hexadecimal number from 0000 to FFFF"},
                    RefusedTrace{"stop_address_past_16_bits",
                                 {"--until", "10000"},
                                 "--until: '10000' is not a hexadecimal number from 0000 to FFFF"}),
    [](const testing::TestParamInfo<RefusedTrace>& info) { return std::string(info.param.name); });

TEST(TraceCommand, RefusesABrokenImageNamingTheLine) {
    const TempDirectory temp;
    const std::string path =
        temp.Write("bad-checksum.hex", ":03000000020006F5\n:0300030002007500\n:00000001FF\n");
    const Result r = Trace({path.c_str()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace quorvel
