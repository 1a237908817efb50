#include <gtest/gtest.h>

#include <string>

#include "Cpu8051Standalone.h"

namespace fx2 {
namespace {

// Timer 0 interrupt counting in R7 while the main loop sends bytes: enough
// state (timers, serial port, handler in service, logs) to make a resumed
// run differ if anything was lost.
constexpr uint8_t kProgram[] = {
    0x02, 0x00, 0x30,                 // LJMP main
    0,    0,    0,    0, 0, 0, 0, 0,  //
    0x0F, 0x32,                       // 0x0B: INC R7; RETI
};
constexpr uint8_t kMain[] = {
    0x75, 0x89, 0x02,  // MOV TMOD,#2
    0x75, 0xA8, 0x82,  // MOV IE,#0x82
    0xD2, 0x8C,        // SETB TR0
    0x75, 0x98, 0x80,  // MOV SCON0,#0x80
    0x05, 0x99,        // loop: INC SBUF0
    0x80, 0xFC,        // SJMP loop
};

class State : public testing::Test {
protected:
    void Start(Cpu8051Standalone& board) {
        std::copy(std::begin(kProgram), std::end(kProgram), board.Ram().begin());
        std::copy(std::begin(kMain), std::end(kMain), board.Ram().begin() + 0x30);
        board.Cpu().Reset();
    }
};

TEST_F(State, LoadedStateRunsOnLikeTheOriginal) {
    Cpu8051Standalone original;
    Start(original);
    original.Cpu().Run({.instructions = 777, .stopAt = {}});
    const std::string saved = original.Cpu().Save();

    Cpu8051Standalone copy;
    Start(copy);
    ASSERT_EQ(copy.Cpu().Load(saved), "");
    EXPECT_EQ(copy.Cpu().Save(), saved);
    original.Cpu().Run({.instructions = 5000, .stopAt = {}});
    copy.Cpu().Run({.instructions = 5000, .stopAt = {}});
    EXPECT_EQ(copy.Cpu().Save(), original.Cpu().Save());
    EXPECT_GT(original.Cpu().Iram(0x07), 0);  // the timer did interrupt
}

struct Damage {
    const char* name;
    std::string (*apply)(std::string);
    const char* message;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

class DamagedState : public State, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedState, IsRefusedAndChangesNothing) {
    Cpu8051Standalone board;
    Start(board);
    board.Cpu().Run({.instructions = 300, .stopAt = {}});
    const std::string saved = board.Cpu().Save();
    board.Cpu().Run({.instructions = 1, .stopAt = {}});
    const std::string before = board.Cpu().Save();
    EXPECT_EQ(board.Cpu().Load(GetParam().apply(saved)), GetParam().message);
    EXPECT_EQ(board.Cpu().Save(), before);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, DamagedState,
    testing::Values(Damage{"other_version",
                           [](std::string s) { return Replace(s, "cpu8051 1", "cpu8051 2"); },
                           "processor state, line 1: not a version 1 processor state"},
                    Damage{"truncated", [](std::string s) { return s.substr(0, s.find("cycles")); },
                           "processor state, line 10: bad cycle or instruction count"},
                    Damage{"short_iram",
                           [](std::string s) { return Replace(s, "iram 00", "iram 0"); },
                           "processor state, line 3: internal RAM must be 256 bytes in hex"},
                    Damage{"reserved_bit_set",
                           // EIE (0xE8) keeps bits 7-5 at 1
                           [](std::string s) {
                               const size_t sfr = s.find("sfr ") + 4 + 2 * 0x68;
                               s.replace(sfr, 2, "00");
                               return s;
                           },
                           "processor state, line 4: an SFR holds bits the chip keeps fixed"},
                    Damage{"extra_line", [](std::string s) { return s + "more 1\n"; },
                           "processor state, line 16: the fault line is the last"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fx2
