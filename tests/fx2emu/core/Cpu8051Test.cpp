#include <gtest/gtest.h>

#include <vector>

#include "Cpu8051Standalone.h"

// What the FX2's core does that s51 cannot check: its cycle table and clock,
// the shared code/data RAM, MPAGE, INT2/INT4, bad programs, unmodelled parts.
namespace fx2 {
namespace {

class Core : public testing::Test {
protected:
    StopReason Load(std::vector<uint8_t> code, RunLimits limits = {}) {
        std::copy(code.begin(), code.end(), board_.Ram().begin());
        cpu().Reset();
        return cpu().Run(limits);
    }
    Cpu8051& cpu() { return board_.Cpu(); }
    Cpu8051Standalone board_;
};

struct Timing {
    const char* name;
    std::vector<uint8_t> code;  // setup instructions, then the one measured
    unsigned setupInstructions;
    uint64_t cycles;
};

void PrintTo(const Timing& t, std::ostream* os) {
    *os << t.name;
}

class CycleTable : public Core, public testing::WithParamInterface<Timing> {};

TEST_P(CycleTable, InstructionTakesTheFx2sCycles) {
    const Timing& t = GetParam();
    Load(t.code, {.instructions = t.setupInstructions, .stopAt = {}});
    const uint64_t before = cpu().Cycles();
    cpu().Run({.instructions = 1, .stopAt = {}});
    EXPECT_EQ(cpu().Cycles() - before, t.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Fx2, CycleTable,
    testing::Values(Timing{"nop", {0x00}, 0, 1}, Timing{"mov_a_imm", {0x74, 1}, 0, 2},
                    Timing{"mov_dir_dir", {0x85, 0x30, 0x31}, 0, 3},
                    Timing{"ljmp", {0x02, 0, 0}, 0, 4}, Timing{"sjmp", {0x80, 0xFE}, 0, 3},
                    Timing{"ajmp", {0x01, 0x00}, 0, 3}, Timing{"lcall", {0x12, 0, 0}, 0, 4},
                    Timing{"djnz_rn", {0xD8, 0xFE}, 0, 3}, Timing{"cjne", {0xB4, 1, 0}, 0, 4},
                    Timing{"jb", {0x20, 0, 0}, 0, 4}, Timing{"mul", {0xA4}, 0, 5},
                    Timing{"div", {0x84}, 0, 5}, Timing{"inc_dptr", {0xA3}, 0, 3},
                    Timing{"movc", {0x93}, 0, 3}, Timing{"movx_default_stretch", {0xE0}, 0, 3},
                    Timing{"movx_no_stretch", {0x75, 0x8E, 0x00, 0xF0}, 1, 2},
                    Timing{"movx_stretch_7", {0x75, 0x8E, 0x07, 0xE2}, 1, 9}),
    [](const testing::TestParamInfo<Timing>& info) { return std::string(info.param.name); });

TEST_F(Core, ClockFollowsCpucsAndFirmwareCannotResetItself) {
    EXPECT_EQ(cpu().ClockHz(), 12'000'000u);
    // MOV DPTR,#0xE600; MOV A,#0x11 (48 MHz, 8051RES); MOVX @DPTR,A; MOVX A,@DPTR
    Load({0x90, 0xE6, 0x00, 0x74, 0x11, 0xF0, 0xE4, 0xE0}, {.instructions = 5, .stopAt = {}});
    EXPECT_EQ(cpu().ClockHz(), 48'000'000u);
    EXPECT_EQ(cpu().A(), 0x10);
}

TEST_F(Core, MovcReadsWhatMovxWroteToTheCodeRam) {
    // MOV DPTR,#0x0200; MOV A,#0x5A; MOVX @DPTR,A; CLR A; MOVC A,@A+DPTR
    Load({0x90, 0x02, 0x00, 0x74, 0x5A, 0xF0, 0xE4, 0x93}, {.instructions = 5, .stopAt = {}});
    EXPECT_EQ(cpu().A(), 0x5A);
}

TEST_F(Core, MovxAtRiTakesItsHighByteFromMpage) {
    // MOV MPAGE,#0xE1; MOV R0,#0x23; MOV A,#0x77; MOVX @R0,A
    Load({0x75, 0x92, 0xE1, 0x78, 0x23, 0x74, 0x77, 0xF2}, {.instructions = 4, .stopAt = {}});
    EXPECT_EQ(board_.Scratch()[0x123], 0x77);
}

TEST_F(Core, SetbOfRs0SwitchesTheRegisterBank) {
    // SETB RS0; MOV R0,#0x44
    Load({0xD2, 0xD3, 0x78, 0x44}, {.instructions = 2, .stopAt = {}});
    EXPECT_EQ(cpu().Iram(0x08), 0x44);
    EXPECT_EQ(cpu().Iram(0x00), 0x00);
}

struct External {
    const char* name;
    void (Cpu8051::*raise)();
    uint8_t eie;
    uint16_t vector;
    uint8_t exifFlag;
};

void PrintTo(const External& e, std::ostream* os) {
    *os << e.name;
}

class ExternalInterrupt : public Core, public testing::WithParamInterface<External> {};

TEST_P(ExternalInterrupt, VectorsWhenEnabledAndLeavesItsFlagToFirmware) {
    const External& e = GetParam();
    // MOV EIE,#e; SETB EA; SJMP $
    Load({0x75, 0xE8, e.eie, 0xD2, 0xAF, 0x80, 0xFE}, {.instructions = 4, .stopAt = {}});
    EXPECT_EQ(cpu().Pc(), 0x0005);
    (cpu().*e.raise)();
    cpu().Run({.instructions = 1, .stopAt = {}});
    EXPECT_EQ(cpu().Pc(), e.vector + 1);  // the handler's first instruction (NOP) ran
    EXPECT_EQ(cpu().Sp(), 0x09);
    EXPECT_EQ(cpu().Iram(0x08), 0x05);
    EXPECT_TRUE(cpu().ReadSfr(sfr::EXIF) & e.exifFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Fx2, ExternalInterrupt,
    testing::Values(External{"int2_usb", &Cpu8051::RaiseInt2, 0x01, 0x43, sfr::EXIF_USBINT},
                    External{"int4", &Cpu8051::RaiseInt4, 0x04, 0x53, sfr::EXIF_IE4}),
    [](const testing::TestParamInfo<External>& info) { return std::string(info.param.name); });

TEST_F(Core, DisabledExternalInterruptStaysPending) {
    Load({0xD2, 0xAF, 0x80, 0xFE}, {.instructions = 2, .stopAt = {}});  // EA only
    cpu().RaiseInt2();
    cpu().Run({.instructions = 3, .stopAt = {}});
    EXPECT_EQ(cpu().Pc(), 0x0002);
}

TEST_F(Core, SerialByteIsLoggedAndTiFollowsTheCharacterTime) {
    // MOV SCON0,#0x80 (mode 2: 11 bits at CLKOUT/64 = 176 cycles); MOV SBUF0,#'Q'
    Load({0x75, 0x98, 0x80, 0x75, 0x99, 'Q', 0x80, 0xFE}, {.instructions = 2, .stopAt = {}});
    EXPECT_EQ(cpu().SerialOutput(), "Q");
    cpu().Run({.cycles = 170, .stopAt = {}});
    EXPECT_FALSE(cpu().ReadSfr(sfr::SCON0) & sfr::SCON_TI);
    cpu().Run({.cycles = 10, .stopAt = {}});
    EXPECT_TRUE(cpu().ReadSfr(sfr::SCON0) & sfr::SCON_TI);
}

// A flag a timer or the serial port sets shows from the first instruction
// boundary at or after the clock it falls due on: the setup instructions (three
// cycles for MOV direct,#data, two for SETB), then NOPs of one cycle each.
struct Due {
    const char* name;
    std::vector<uint8_t> code;
    unsigned setupInstructions;
    uint64_t cycle;  // the first boundary that shows the flag
    uint8_t sfr;
    uint8_t flag;
};

void PrintTo(const Due& d, std::ostream* os) {
    *os << d.name;
}

class FlagDue : public Core, public testing::WithParamInterface<Due> {};

TEST_P(FlagDue, OnTheCycleTheClocksGive) {
    const Due& d = GetParam();
    Load(d.code, {.instructions = d.setupInstructions, .stopAt = {}});
    ASSERT_LT(cpu().Cycles(), d.cycle);
    cpu().Run({.cycles = d.cycle - 1 - cpu().Cycles(), .stopAt = {}});
    EXPECT_EQ(cpu().Cycles(), d.cycle - 1);
    EXPECT_FALSE(cpu().ReadSfr(d.sfr) & d.flag);
    cpu().Run({.cycles = 1, .stopAt = {}});
    EXPECT_TRUE(cpu().ReadSfr(d.sfr) & d.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Fx2, FlagDue,
    testing::Values(
        // 16 counts of 12 clocks from SETB TR0 at cycle 9.
        Due{"t0_mode1_clkout12",
            {0x75, 0x89, 0x01, 0x75, 0x8C, 0xFF, 0x75, 0x8A, 0xF0, 0xD2, 0x8C},
            4,
            9 + 48,
            sfr::TCON,
            sfr::TCON_TF0},
        // CKCON.3: 4 counts of 4 clocks of the 13-bit count 0x1FFC, from cycle 12.
        Due{"t0_mode0_clkout4",
            {0x75, 0x8E, 0x09, 0x75, 0x89, 0x00, 0x75, 0x8C, 0xFF, 0x75, 0x8A, 0x1C, 0xD2, 0x8C},
            5,
            12 + 4,
            sfr::TCON,
            sfr::TCON_TF0},
        Due{"t0_mode2",
            {0x75, 0x89, 0x02, 0x75, 0x8C, 0x80, 0x75, 0x8A, 0xFE, 0xD2, 0x8C},
            4,
            9 + 6,
            sfr::TCON,
            sfr::TCON_TF0},
        // Mode 3: TH0 runs under TR1 and sets TF1.
        Due{"t0_mode3_th0",
            {0x75, 0x89, 0x03, 0x75, 0x8C, 0xFD, 0xD2, 0x8E},
            3,
            6 + 9,
            sfr::TCON,
            sfr::TCON_TF1},
        Due{"t1_mode2_clkout4",
            {0x75, 0x8E, 0x11, 0x75, 0x89, 0x20, 0x75, 0x8B, 0xFB, 0xD2, 0x8E},
            4,
            9 + 5,
            sfr::TCON,
            sfr::TCON_TF1},
        Due{"t2_auto_reload",
            {0x75, 0xCD, 0xFF, 0x75, 0xCC, 0xFA, 0x75, 0xC8, 0x04},
            3,
            6 + 18,
            sfr::T2CON,
            sfr::T2CON_TF2},
        Due{"t2_clkout4",
            {0x75, 0x8E, 0x21, 0x75, 0xCD, 0xFF, 0x75, 0xCC, 0xFA, 0x75, 0xC8, 0x04},
            4,
            9 + 6,
            sfr::T2CON,
            sfr::T2CON_TF2},
        // Mode 0 with SM2: 8 bits of 4 clocks from the write to SBUF0 at cycle 3.
        Due{"serial_mode0",
            {0x75, 0x98, 0x20, 0x75, 0x99, 0x55},
            2,
            3 + 8,
            sfr::SCON0,
            sfr::SCON_TI},
        // Mode 2 with SMOD0: 11 bits of 32 clocks from cycle 6.
        Due{"serial_mode2",
            {0x75, 0x87, 0x80, 0x75, 0x98, 0x80, 0x75, 0x99, 0x55},
            3,
            6 + 88,
            sfr::SCON0,
            sfr::SCON_TI},
        // Mode 1: 10 bits of 32 overflows of timer 1 (TH1 0xFF, one every 12
        // clocks from clock 36 + 12); SBUF0 is written at clock 56, so the
        // 320th overflow after it falls on clock 60 + 319 * 12 = 3888.
        Due{"serial_mode1_timer1",
            {0x75, 0x89, 0x20, 0x75, 0x8D, 0xFF, 0x75, 0x8B, 0xFF, 0xD2, 0x8E, 0x75, 0x98, 0x40,
             0x75, 0x99, 0x55},
            6,
            3888 / 4,
            sfr::SCON0,
            sfr::SCON_TI},
        // Mode 3: 11 bits of 16 overflows of timer 2 as baud rate generator
        // (CLKOUT/2, reloading 0xFFFE: one every 4 clocks from clock 52); SBUF0
        // is written at clock 72, so the 176th overflow after it is at 776.
        Due{"serial_mode3_timer2",
            {0x75, 0xCB, 0xFF, 0x75, 0xCA, 0xFE, 0x75, 0xCD, 0xFF, 0x75, 0xCC,
             0xFE, 0x75, 0xC8, 0x34, 0x75, 0x98, 0xC0, 0x75, 0x99, 0x55},
            7,
            776 / 4,
            sfr::SCON0,
            sfr::SCON_TI}),
    [](const testing::TestParamInfo<Due>& info) { return std::string(info.param.name); });

TEST_F(Core, UnmodelledRegistersReadZeroIgnoreWritesAndAreRecorded) {
    // MOV 0xB2,#0xFF (OEA); MOV A,0xB2; MOV DPTR,#0xE680; MOVX @DPTR,A
    Load({0x75, 0xB2, 0xFF, 0xE5, 0xB2, 0x90, 0xE6, 0x80, 0xF0}, {.instructions = 4, .stopAt = {}});
    EXPECT_EQ(cpu().A(), 0x00);
    EXPECT_TRUE(cpu().UnmodelledSfrs().test(0xB2));
    EXPECT_EQ(cpu().UnmodelledSfrs().count(), 1u);
    EXPECT_EQ(cpu().UnmodelledAddresses(), std::set<uint16_t>{0xE680});
}

struct BadProgram {
    const char* name;
    std::vector<uint8_t> code;
    const char* message;
};

void PrintTo(const BadProgram& b, std::ostream* os) {
    *os << b.name;
}

class Fault : public Core, public testing::WithParamInterface<BadProgram> {};

TEST_P(Fault, StopsNamingTheAddressAndStaysStopped) {
    EXPECT_EQ(Load(GetParam().code, {.instructions = 100, .stopAt = {}}), StopReason::Fault);
    EXPECT_EQ(cpu().Fault(), GetParam().message);
    const uint64_t executed = cpu().Instructions();
    EXPECT_EQ(cpu().Run({.instructions = 10, .stopAt = {}}), StopReason::Fault);
    EXPECT_EQ(cpu().Instructions(), executed);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, Fault,
    testing::Values(
        BadProgram{"reserved_opcode", {0x00, 0x00, 0xA5}, "reserved opcode 0xA5 at 0x0002"},
        BadProgram{"jump_outside_ram",
                   {0x02, 0x40, 0x00},
                   "program left the code RAM (0x0000-0x3FFF) at 0x4000"},
        BadProgram{"stack_overflow",
                   {0x75, 0x81, 0xFE, 0xC0, 0xE0, 0xC0, 0xE0},
                   "stack overflow: SP wrapped from 0xFF to 0x00 at 0x0005"},
        BadProgram{"stack_underflow",
                   {0x75, 0x81, 0x00, 0xD0, 0xE0},
                   "stack underflow: SP wrapped from 0x00 to 0xFF at 0x0003"}),
    [](const testing::TestParamInfo<BadProgram>& info) { return std::string(info.param.name); });

// Every way of reaching the last byte of the code RAM, which holds the opcode of
// MOV A,#data: the run faults there instead of reading its operand beyond RAM.
// The setup ends with LJMP 0x3F90, where the transfer under test sits.
struct ToTheEnd {
    const char* name;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> transfer;
};

void PrintTo(const ToTheEnd& t, std::ostream* os) {
    *os << t.name;
}

class EndOfRam : public Core, public testing::WithParamInterface<ToTheEnd> {};

TEST_P(EndOfRam, IsReachedByAFault) {
    const ToTheEnd& t = GetParam();
    std::vector<uint8_t> setup = t.setup;
    if (!t.transfer.empty()) {
        setup.insert(setup.end(), {0x02, 0x3F, 0x90});
    }
    std::copy(t.transfer.begin(), t.transfer.end(), board_.Ram().begin() + 0x3F90);
    board_.Ram()[0x3FFF] = 0x74;
    EXPECT_EQ(Load(setup), StopReason::Fault);
    EXPECT_EQ(cpu().Fault(), "program left the code RAM (0x0000-0x3FFF) at 0x3FFF");
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, EndOfRam,
    testing::Values(
        ToTheEnd{"straight_on", {}, {}}, ToTheEnd{"sjmp", {}, {0x80, 0x6D}},
        ToTheEnd{"ajmp", {}, {0xE1, 0xFF}}, ToTheEnd{"ljmp", {}, {0x02, 0x3F, 0xFF}},
        ToTheEnd{"jmp_a_dptr", {0x90, 0x3F, 0x00, 0x74, 0xFF}, {0x73}},
        ToTheEnd{"jc", {0xD3}, {0x40, 0x6D}}, ToTheEnd{"jnc", {}, {0x50, 0x6D}},
        ToTheEnd{"jz", {}, {0x60, 0x6D}}, ToTheEnd{"jnz", {0x74, 0x01}, {0x70, 0x6D}},
        ToTheEnd{"jb", {0xD2, 0x00}, {0x20, 0x00, 0x6C}}, ToTheEnd{"jnb", {}, {0x30, 0x00, 0x6C}},
        ToTheEnd{"jbc", {0xD2, 0x00}, {0x10, 0x00, 0x6C}},
        ToTheEnd{"cjne_a_data", {}, {0xB4, 0x01, 0x6C}},
        ToTheEnd{"cjne_a_direct", {0x74, 0x01}, {0xB5, 0x30, 0x6C}},
        ToTheEnd{"cjne_at_r0", {}, {0xB6, 0x01, 0x6C}}, ToTheEnd{"cjne_rn", {}, {0xB8, 0x01, 0x6C}},
        ToTheEnd{"djnz_rn", {0x78, 0x02}, {0xD8, 0x6D}},
        ToTheEnd{"djnz_direct", {0x75, 0x30, 0x02}, {0xD5, 0x30, 0x6C}},
        ToTheEnd{"acall", {}, {0xF1, 0xFF}}, ToTheEnd{"lcall", {}, {0x12, 0x3F, 0xFF}},
        // SP 0x09 over the return address 0x3FFF.
        ToTheEnd{"ret", {0x75, 0x08, 0xFF, 0x75, 0x09, 0x3F, 0x75, 0x81, 0x09}, {0x22}},
        ToTheEnd{"reti", {0x75, 0x08, 0xFF, 0x75, 0x09, 0x3F, 0x75, 0x81, 0x09}, {0x32}}),
    [](const testing::TestParamInfo<ToTheEnd>& info) { return std::string(info.param.name); });

TEST_F(Core, InstructionRunningPastTheEndOfRamFaults) {
    board_.Ram()[0x3FFF] = 0x74;  // MOV A,#imm with its operand beyond RAM
    Load({0x02, 0x3F, 0xFF});
    EXPECT_EQ(cpu().Fault(), "program left the code RAM (0x0000-0x3FFF) at 0x3FFF");
}

}  // namespace
}  // namespace fx2
