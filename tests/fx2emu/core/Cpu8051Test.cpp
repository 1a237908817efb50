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

TEST_F(Core, InstructionRunningPastTheEndOfRamFaults) {
    board_.Ram()[0x3FFF] = 0x74;  // MOV A,#imm with its operand beyond RAM
    Load({0x02, 0x3F, 0xFF});
    EXPECT_EQ(cpu().Fault(), "program left the code RAM (0x0000-0x3FFF) at 0x3FFF");
}

}  // namespace
}  // namespace fx2
