#include <cstdio>
#include <utility>

#include "Cpu8051.h"
#include "Cpu8051Opcodes.h"

// The run loop and the instructions. Each instruction is one handler, labelled
// by its rows of the opcode table, that ends by taking its cycles from the
// table (MOVX adds the CKCON stretch) and going straight on to the next one:
// through a table of label addresses where the compiler has them (GCC, clang),
// else through a switch. Between instructions it checks only the countdown to
// the next look; a jump also checks that the countdown still ends before an
// instruction could run past the code RAM.
#if defined(__GNUC__) && !defined(FX2EMU_SWITCH_DISPATCH)
#define FX2EMU_COMPUTED_GOTO 1
#else
#define FX2EMU_COMPUTED_GOTO 0
#endif

namespace fx2 {

namespace {

constexpr uint8_t kPsw = sfr::PSW - 0x80;
constexpr uint8_t kB = sfr::B - 0x80;

uint8_t BitAddress(uint8_t bit) {
    return bit < 0x80 ? static_cast<uint8_t>(0x20 + (bit >> 3)) : bit & 0xF8;
}

int8_t Rel(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

// What lets the countdown keep instructions inside the code RAM.
constexpr bool NoMoreBytesThanCycles() {
    for (const Opcode& row : kOpcodes) {
        if (row.length > row.cycles) {
            return false;
        }
    }
    return true;
}
static_assert(NoMoreBytesThanCycles());

// The rows a handler runs share their cycles.
constexpr bool SameCycles(uint8_t first, unsigned count) {
    for (unsigned op = first; op < first + count; ++op) {
        if (kOpcodes[op].cycles != kOpcodes[first].cycles) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The carries out of bits 7 and 3 and the overflow, from the operands and the
// result: bit n of a ^ b ^ result is the carry (or borrow) into bit n.
void Cpu8051::Add(uint8_t value, bool carryIn) {
    const unsigned a = Acc();
    const unsigned sum = a + value + (carryIn ? 1 : 0);
    const unsigned carries = a ^ value ^ sum;
    const unsigned overflow = (a ^ sum) & (value ^ sum) & 0x80;
    Acc() = static_cast<uint8_t>(sum);
    s_.sfr[kPsw] = static_cast<uint8_t>(
        (s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_AC | sfr::PSW_OV)) | (sum >> 1 & sfr::PSW_CY) |
        (carries << 2 & sfr::PSW_AC) | (overflow >> 5));
}

void Cpu8051::Subb(uint8_t value) {
    const unsigned a = Acc();
    const unsigned diff = a - value - (Carry() ? 1 : 0);
    const unsigned borrows = a ^ value ^ diff;
    const unsigned overflow = (a ^ value) & (a ^ diff) & 0x80;
    Acc() = static_cast<uint8_t>(diff);
    s_.sfr[kPsw] = static_cast<uint8_t>(
        (s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_AC | sfr::PSW_OV)) | (diff >> 1 & sfr::PSW_CY) |
        (borrows << 2 & sfr::PSW_AC) | (overflow >> 5));
}

void Cpu8051::DecimalAdjust() {
    unsigned a = Acc();
    bool cy = Carry();
    if ((a & 0x0F) > 9 || (s_.sfr[kPsw] & sfr::PSW_AC)) {
        a += 0x06;
        cy = cy || a > 0xFF;
        a &= 0xFF;
    }
    if ((a & 0xF0) > 0x90 || cy) {
        a += 0x60;
        cy = cy || a > 0xFF;
        a &= 0xFF;
    }
    Acc() = static_cast<uint8_t>(a);
    SetCarry(cy);
}

// clang-format off
// ROW(hex, text) labels a handler with the opcode table's row that reads as
// text, checked at compile time to be opcode 0xhex; ROW_N picks the nth row of
// several that read alike (AJMP, ACALL). ROWS_RI and ROWS_RN label the rows of
// @R0-@R1 (0xh6-0xh7) and R0-R7 (0xh8-0xhF), the register's digit between
// before and after. NEXT(hex) ends a handler with the cycles of row 0xhex.
#if FX2EMU_COMPUTED_GOTO
#define LABEL(hex) op_##hex:
#define DISPATCH() goto* kTargets[op]
#else
#define LABEL(hex) case 0x##hex:
#define DISPATCH() goto dispatch
#endif
#define ROW(hex, text)                                              \
    static_assert(Op(text) == 0x##hex, "row " #hex " reads " text); \
    LABEL(hex)
#define ROW_N(hex, text, n)                                            \
    static_assert(Op(text, n) == 0x##hex, "row " #hex " reads " text); \
    LABEL(hex)
#define ROWS_RI(h, before, after)           \
    static_assert(SameCycles(0x##h##6, 2)); \
    ROW(h##6, before "0" after) ROW(h##7, before "1" after)
#define ROWS_RN(h, before, after)                                                       \
    static_assert(SameCycles(0x##h##8, 8));                                             \
    ROW(h##8, before "0" after) ROW(h##9, before "1" after) ROW(h##A, before "2" after) \
    ROW(h##B, before "3" after) ROW(h##C, before "4" after) ROW(h##D, before "5" after) \
    ROW(h##E, before "6" after) ROW(h##F, before "7" after)
#define FINISH(cycles)                        \
    ++counts.instructions;                    \
    counts.countdown -= (cycles);             \
    if (counts.countdown <= 0) [[unlikely]] { \
        goto look;                            \
    }                                         \
    op = ram[pc++];                           \
    DISPATCH()
#define NEXT(hex) FINISH(kOpcodes[0x##hex].cycles)
// After a jump, the countdown may no longer end before the code RAM does.
#define NEXT_JUMP(hex)                                                                   \
    ++counts.instructions;                                                               \
    counts.countdown -= kOpcodes[0x##hex].cycles;                                        \
    if (counts.countdown <= 0 || pc + static_cast<uint64_t>(counts.countdown) > kRunsTo) \
        [[unlikely]] {                                                                   \
        goto look;                                                                       \
    }                                                                                    \
    op = ram[pc++];                                                                      \
    DISPATCH()
// clang-format on

StopReason Cpu8051::Run(const RunLimits& limits) {
#if FX2EMU_COMPUTED_GOTO
    // clang-format off
    static const void* const kTargets[256] = {
        &&op_00, &&op_01, &&op_02, &&op_03, &&op_04, &&op_05, &&op_06, &&op_07,
        &&op_08, &&op_09, &&op_0A, &&op_0B, &&op_0C, &&op_0D, &&op_0E, &&op_0F,
        &&op_10, &&op_11, &&op_12, &&op_13, &&op_14, &&op_15, &&op_16, &&op_17,
        &&op_18, &&op_19, &&op_1A, &&op_1B, &&op_1C, &&op_1D, &&op_1E, &&op_1F,
        &&op_20, &&op_21, &&op_22, &&op_23, &&op_24, &&op_25, &&op_26, &&op_27,
        &&op_28, &&op_29, &&op_2A, &&op_2B, &&op_2C, &&op_2D, &&op_2E, &&op_2F,
        &&op_30, &&op_31, &&op_32, &&op_33, &&op_34, &&op_35, &&op_36, &&op_37,
        &&op_38, &&op_39, &&op_3A, &&op_3B, &&op_3C, &&op_3D, &&op_3E, &&op_3F,
        &&op_40, &&op_41, &&op_42, &&op_43, &&op_44, &&op_45, &&op_46, &&op_47,
        &&op_48, &&op_49, &&op_4A, &&op_4B, &&op_4C, &&op_4D, &&op_4E, &&op_4F,
        &&op_50, &&op_51, &&op_52, &&op_53, &&op_54, &&op_55, &&op_56, &&op_57,
        &&op_58, &&op_59, &&op_5A, &&op_5B, &&op_5C, &&op_5D, &&op_5E, &&op_5F,
        &&op_60, &&op_61, &&op_62, &&op_63, &&op_64, &&op_65, &&op_66, &&op_67,
        &&op_68, &&op_69, &&op_6A, &&op_6B, &&op_6C, &&op_6D, &&op_6E, &&op_6F,
        &&op_70, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&op_76, &&op_77,
        &&op_78, &&op_79, &&op_7A, &&op_7B, &&op_7C, &&op_7D, &&op_7E, &&op_7F,
        &&op_80, &&op_81, &&op_82, &&op_83, &&op_84, &&op_85, &&op_86, &&op_87,
        &&op_88, &&op_89, &&op_8A, &&op_8B, &&op_8C, &&op_8D, &&op_8E, &&op_8F,
        &&op_90, &&op_91, &&op_92, &&op_93, &&op_94, &&op_95, &&op_96, &&op_97,
        &&op_98, &&op_99, &&op_9A, &&op_9B, &&op_9C, &&op_9D, &&op_9E, &&op_9F,
        &&op_A0, &&op_A1, &&op_A2, &&op_A3, &&op_A4, &&op_A5, &&op_A6, &&op_A7,
        &&op_A8, &&op_A9, &&op_AA, &&op_AB, &&op_AC, &&op_AD, &&op_AE, &&op_AF,
        &&op_B0, &&op_B1, &&op_B2, &&op_B3, &&op_B4, &&op_B5, &&op_B6, &&op_B7,
        &&op_B8, &&op_B9, &&op_BA, &&op_BB, &&op_BC, &&op_BD, &&op_BE, &&op_BF,
        &&op_C0, &&op_C1, &&op_C2, &&op_C3, &&op_C4, &&op_C5, &&op_C6, &&op_C7,
        &&op_C8, &&op_C9, &&op_CA, &&op_CB, &&op_CC, &&op_CD, &&op_CE, &&op_CF,
        &&op_D0, &&op_D1, &&op_D2, &&op_D3, &&op_D4, &&op_D5, &&op_D6, &&op_D7,
        &&op_D8, &&op_D9, &&op_DA, &&op_DB, &&op_DC, &&op_DD, &&op_DE, &&op_DF,
        &&op_E0, &&op_E1, &&op_E2, &&op_E3, &&op_E4, &&op_E5, &&op_E6, &&op_E7,
        &&op_E8, &&op_E9, &&op_EA, &&op_EB, &&op_EC, &&op_ED, &&op_EE, &&op_EF,
        &&op_F0, &&op_F1, &&op_F2, &&op_F3, &&op_F4, &&op_F5, &&op_F6, &&op_F7,
        &&op_F8, &&op_F9, &&op_FA, &&op_FB, &&op_FC, &&op_FD, &&op_FE, &&op_FF,
    };
    // clang-format on
#endif
    instructionEnd_ = limits.instructions > ~uint64_t{0} - s_.instructions
                          ? ~uint64_t{0}
                          : s_.instructions + limits.instructions;
    cycleEnd_ = limits.cycles > ~uint64_t{0} - Cycles() ? ~uint64_t{0} : Cycles() + limits.cycles;
    stopAt_ = limits.stopAt ? *limits.stopAt : -1;

    uint8_t* const ram = ram_;
    size_t pc = s_.pc;
    unsigned op = 0;
    StopReason stop = StopReason::Fault;
    Counts counts{countdown_, s_.instructions};
    const auto readDirect = [this, &counts](uint8_t address) {
        return address < 0x80 ? s_.iram[address] : ReadSfrIn(address, counts);
    };
    const auto writeDirect = [this, &counts](uint8_t address, uint8_t value) {
        if (address < 0x80) {
            s_.iram[address] = value;
        } else {
            WriteSfrIn(address, value, counts);
        }
    };
    const auto readBit = [this, &counts](uint8_t bit) {
        const uint8_t address = BitAddress(bit);
        const uint8_t byte = address < 0x80 ? s_.iram[address] : ReadSfrIn(address, counts);
        return ((byte >> (bit & 7)) & 1) != 0;
    };
    const auto writeBit = [this, &counts](uint8_t bit, bool value) {
        const uint8_t address = BitAddress(bit);
        const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        if (address < 0x80) {
            uint8_t& byte = s_.iram[address];
            byte = static_cast<uint8_t>(value ? byte | mask : byte & ~mask);
            return;
        }
        const uint8_t old = address == sfr::PSW ? s_.sfr[kPsw] : ReadSfrIn(address, counts);
        WriteSfrIn(address, static_cast<uint8_t>(value ? old | mask : old & ~mask), counts);
    };
    const auto readXdata = [this, ram, &counts](uint16_t address) {
        if (address < kCodeRamSize) {
            return ram[address];
        }
        Flush(counts);
        const uint8_t value = ReadOtherXdata(address);
        counts.countdown = countdown_;
        return value;
    };
    const auto writeXdata = [this, ram, &counts](uint16_t address, uint8_t value) {
        if (address < kCodeRamSize) {
            ram[address] = value;
            return;
        }
        Flush(counts);
        WriteOtherXdata(address, value);
        counts.countdown = countdown_;
    };
    const auto fetch = [ram, &pc] { return ram[pc++]; };
    const auto jump = [&pc](uint8_t rel) { pc = static_cast<uint16_t>(pc + Rel(rel)); };
    const auto indirect = [this](unsigned op) -> uint8_t& { return s_.iram[Reg(op & 1)]; };
    const auto call = [this, &pc](uint16_t target, uint16_t at) {
        Push(static_cast<uint8_t>(pc), at);
        Push(static_cast<uint8_t>(pc >> 8), at);
        pc = target;
    };
    // AJMP and ACALL: the opcode's top three bits and the operand, in the page
    // of the next instruction.
    const auto absolute = [&pc, &op](uint8_t low) {
        return static_cast<uint16_t>((pc & 0xF800) | (op & 0xE0) << 3 | low);
    };
    const auto stretch = [this] { return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD); };
    const auto xdataAtRi = [this](unsigned op) {
        // MOVX @Ri: MPAGE gives the high byte.
        return static_cast<uint16_t>(s_.sfr[sfr::MPAGE - 0x80] << 8 | Reg(op & 1));
    };
    uint8_t& a = Acc();

look:
    s_.pc = static_cast<uint16_t>(pc);
    Flush(counts);
    if (Look(stop)) {
        pc = s_.pc;
        goto stopped;
    }
    counts.countdown = countdown_;
    pc = s_.pc;
    op = ram[pc++];
    DISPATCH();

#if !FX2EMU_COMPUTED_GOTO
dispatch:
    switch (static_cast<uint8_t>(op))
#endif
    {
        // Arithmetic
        ROW(24, "ADD A,#data") {
            Add(fetch(), false);
            NEXT(24);
        }
        ROW(25, "ADD A,direct") {
            Add(readDirect(fetch()), false);
            NEXT(25);
        }
        ROWS_RI(2, "ADD A,@R", "") {
            Add(indirect(op), false);
            NEXT(26);
        }
        ROWS_RN(2, "ADD A,R", "") {
            Add(Reg(op & 7), false);
            NEXT(28);
        }
        ROW(34, "ADDC A,#data") {
            Add(fetch(), Carry());
            NEXT(34);
        }
        ROW(35, "ADDC A,direct") {
            Add(readDirect(fetch()), Carry());
            NEXT(35);
        }
        ROWS_RI(3, "ADDC A,@R", "") {
            Add(indirect(op), Carry());
            NEXT(36);
        }
        ROWS_RN(3, "ADDC A,R", "") {
            Add(Reg(op & 7), Carry());
            NEXT(38);
        }
        ROW(94, "SUBB A,#data") {
            Subb(fetch());
            NEXT(94);
        }
        ROW(95, "SUBB A,direct") {
            Subb(readDirect(fetch()));
            NEXT(95);
        }
        ROWS_RI(9, "SUBB A,@R", "") {
            Subb(indirect(op));
            NEXT(96);
        }
        ROWS_RN(9, "SUBB A,R", "") {
            Subb(Reg(op & 7));
            NEXT(98);
        }
        ROW(04, "INC A") {
            ++a;
            NEXT(04);
        }
        ROW(05, "INC direct") {
            const uint8_t d = fetch();
            writeDirect(d, static_cast<uint8_t>(readDirect(d) + 1));
            NEXT(05);
        }
        ROWS_RI(0, "INC @R", "") {
            ++indirect(op);
            NEXT(06);
        }
        ROWS_RN(0, "INC R", "") {
            ++Reg(op & 7);
            NEXT(08);
        }
        ROW(A3, "INC DPTR") {
            SetActiveDptr(static_cast<uint16_t>(ActiveDptr() + 1));
            NEXT(A3);
        }
        ROW(14, "DEC A") {
            --a;
            NEXT(14);
        }
        ROW(15, "DEC direct") {
            const uint8_t d = fetch();
            writeDirect(d, static_cast<uint8_t>(readDirect(d) - 1));
            NEXT(15);
        }
        ROWS_RI(1, "DEC @R", "") {
            --indirect(op);
            NEXT(16);
        }
        ROWS_RN(1, "DEC R", "") {
            --Reg(op & 7);
            NEXT(18);
        }
        ROW(A4, "MUL AB") {
            uint8_t& b = s_.sfr[kB];
            const unsigned product = unsigned{a} * b;
            a = static_cast<uint8_t>(product);
            b = static_cast<uint8_t>(product >> 8);
            s_.sfr[kPsw] = static_cast<uint8_t>((s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_OV)) |
                                                (product > 0xFF ? sfr::PSW_OV : 0));
            NEXT(A4);
        }
        ROW(84, "DIV AB") {
            uint8_t& b = s_.sfr[kB];
            s_.sfr[kPsw] &= static_cast<uint8_t>(~(sfr::PSW_CY | sfr::PSW_OV));
            if (b == 0) {
                s_.sfr[kPsw] |= sfr::PSW_OV;
            } else {
                const uint8_t q = static_cast<uint8_t>(a / b);
                b = static_cast<uint8_t>(a % b);
                a = q;
            }
            NEXT(84);
        }
        ROW(D4, "DA A") {
            DecimalAdjust();
            NEXT(D4);
        }

        // Logical
        ROW(54, "ANL A,#data") {
            a &= fetch();
            NEXT(54);
        }
        ROW(55, "ANL A,direct") {
            a &= readDirect(fetch());
            NEXT(55);
        }
        ROWS_RI(5, "ANL A,@R", "") {
            a &= indirect(op);
            NEXT(56);
        }
        ROWS_RN(5, "ANL A,R", "") {
            a &= Reg(op & 7);
            NEXT(58);
        }
        ROW(52, "ANL direct,A") {
            const uint8_t d = fetch();
            writeDirect(d, readDirect(d) & a);
            NEXT(52);
        }
        ROW(53, "ANL direct,#data") {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            writeDirect(d, readDirect(d) & imm);
            NEXT(53);
        }
        ROW(44, "ORL A,#data") {
            a |= fetch();
            NEXT(44);
        }
        ROW(45, "ORL A,direct") {
            a |= readDirect(fetch());
            NEXT(45);
        }
        ROWS_RI(4, "ORL A,@R", "") {
            a |= indirect(op);
            NEXT(46);
        }
        ROWS_RN(4, "ORL A,R", "") {
            a |= Reg(op & 7);
            NEXT(48);
        }
        ROW(42, "ORL direct,A") {
            const uint8_t d = fetch();
            writeDirect(d, readDirect(d) | a);
            NEXT(42);
        }
        ROW(43, "ORL direct,#data") {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            writeDirect(d, readDirect(d) | imm);
            NEXT(43);
        }
        ROW(64, "XRL A,#data") {
            a ^= fetch();
            NEXT(64);
        }
        ROW(65, "XRL A,direct") {
            a ^= readDirect(fetch());
            NEXT(65);
        }
        ROWS_RI(6, "XRL A,@R", "") {
            a ^= indirect(op);
            NEXT(66);
        }
        ROWS_RN(6, "XRL A,R", "") {
            a ^= Reg(op & 7);
            NEXT(68);
        }
        ROW(62, "XRL direct,A") {
            const uint8_t d = fetch();
            writeDirect(d, readDirect(d) ^ a);
            NEXT(62);
        }
        ROW(63, "XRL direct,#data") {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            writeDirect(d, readDirect(d) ^ imm);
            NEXT(63);
        }
        ROW(E4, "CLR A") {
            a = 0;
            NEXT(E4);
        }
        ROW(F4, "CPL A") {
            a = static_cast<uint8_t>(~a);
            NEXT(F4);
        }
        ROW(23, "RL A") {
            a = static_cast<uint8_t>(a << 1 | a >> 7);
            NEXT(23);
        }
        ROW(33, "RLC A") {
            const bool c = a & 0x80;
            a = static_cast<uint8_t>(a << 1 | (Carry() ? 1 : 0));
            SetCarry(c);
            NEXT(33);
        }
        ROW(03, "RR A") {
            a = static_cast<uint8_t>(a >> 1 | a << 7);
            NEXT(03);
        }
        ROW(13, "RRC A") {
            const bool c = a & 1;
            a = static_cast<uint8_t>(a >> 1 | (Carry() ? 0x80 : 0));
            SetCarry(c);
            NEXT(13);
        }
        ROW(C4, "SWAP A") {
            a = static_cast<uint8_t>(a << 4 | a >> 4);
            NEXT(C4);
        }

        // Data transfer
        ROW(74, "MOV A,#data") {
            a = fetch();
            NEXT(74);
        }
        ROW(E5, "MOV A,direct") {
            a = readDirect(fetch());
            NEXT(E5);
        }
        ROWS_RI(E, "MOV A,@R", "") {
            a = indirect(op);
            NEXT(E6);
        }
        ROWS_RN(E, "MOV A,R", "") {
            a = Reg(op & 7);
            NEXT(E8);
        }
        ROWS_RN(F, "MOV R", ",A") {
            Reg(op & 7) = a;
            NEXT(F8);
        }
        ROWS_RN(A, "MOV R", ",direct") {
            uint8_t& r = Reg(op & 7);
            r = readDirect(fetch());
            NEXT(A8);
        }
        ROWS_RN(7, "MOV R", ",#data") {
            Reg(op & 7) = fetch();
            NEXT(78);
        }
        ROW(F5, "MOV direct,A") {
            writeDirect(fetch(), a);
            NEXT(F5);
        }
        ROWS_RN(8, "MOV direct,R", "") {
            writeDirect(fetch(), Reg(op & 7));
            NEXT(88);
        }
        ROW(85, "MOV direct,direct") {
            const uint8_t src = fetch();
            const uint8_t dst = fetch();
            writeDirect(dst, readDirect(src));
            NEXT(85);
        }
        ROWS_RI(8, "MOV direct,@R", "") {
            writeDirect(fetch(), indirect(op));
            NEXT(86);
        }
        ROW(75, "MOV direct,#data") {
            const uint8_t d = fetch();
            writeDirect(d, fetch());
            NEXT(75);
        }
        ROWS_RI(F, "MOV @R", ",A") {
            indirect(op) = a;
            NEXT(F6);
        }
        ROWS_RI(A, "MOV @R", ",direct") {
            uint8_t& m = indirect(op);
            m = readDirect(fetch());
            NEXT(A6);
        }
        ROWS_RI(7, "MOV @R", ",#data") {
            indirect(op) = fetch();
            NEXT(76);
        }
        ROW(90, "MOV DPTR,#data16") {
            const uint8_t hi = fetch();
            SetActiveDptr(static_cast<uint16_t>(hi << 8 | fetch()));
            NEXT(90);
        }
        ROW(93, "MOVC A,@A+DPTR") {
            a = ReadCode(static_cast<uint16_t>(ActiveDptr() + a));
            NEXT(93);
        }
        ROW(83, "MOVC A,@A+PC") {
            a = ReadCode(static_cast<uint16_t>(pc + a));
            NEXT(83);
        }
        ROW(E2, "MOVX A,@R0")
        ROW(E3, "MOVX A,@R1") {
            a = readXdata(xdataAtRi(op));
            FINISH(stretch());
        }
        ROW(E0, "MOVX A,@DPTR") {
            a = readXdata(ActiveDptr());
            FINISH(stretch());
        }
        ROW(F2, "MOVX @R0,A")
        ROW(F3, "MOVX @R1,A") {
            writeXdata(xdataAtRi(op), a);
            FINISH(stretch());
        }
        ROW(F0, "MOVX @DPTR,A") {
            writeXdata(ActiveDptr(), a);
            FINISH(stretch());
        }
        ROW(C0, "PUSH direct") {
            const uint8_t d = fetch();
            Push(readDirect(d), static_cast<uint16_t>(pc - 2));
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            NEXT(C0);
        }
        ROW(D0, "POP direct") {
            const uint8_t d = fetch();
            writeDirect(d, Pop(static_cast<uint16_t>(pc - 2)));
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            NEXT(D0);
        }
        ROW(C5, "XCH A,direct") {
            const uint8_t d = fetch();
            const uint8_t v = readDirect(d);
            writeDirect(d, a);
            a = v;
            NEXT(C5);
        }
        ROWS_RI(C, "XCH A,@R", "") {
            std::swap(a, indirect(op));
            NEXT(C6);
        }
        ROWS_RN(C, "XCH A,R", "") {
            std::swap(a, Reg(op & 7));
            NEXT(C8);
        }
        ROWS_RI(D, "XCHD A,@R", "") {
            uint8_t& m = indirect(op);
            const uint8_t low = m & 0x0F;
            m = static_cast<uint8_t>((m & 0xF0) | (a & 0x0F));
            a = static_cast<uint8_t>((a & 0xF0) | low);
            NEXT(D6);
        }

        // Boolean variable manipulation
        ROW(C3, "CLR C") {
            SetCarry(false);
            NEXT(C3);
        }
        ROW(C2, "CLR bit") {
            writeBit(fetch(), false);
            NEXT(C2);
        }
        ROW(D3, "SETB C") {
            SetCarry(true);
            NEXT(D3);
        }
        ROW(D2, "SETB bit") {
            writeBit(fetch(), true);
            NEXT(D2);
        }
        ROW(B3, "CPL C") {
            SetCarry(!Carry());
            NEXT(B3);
        }
        ROW(B2, "CPL bit") {
            const uint8_t bit = fetch();
            writeBit(bit, !readBit(bit));
            NEXT(B2);
        }
        // The bit operand is read whatever the carry.
        ROW(82, "ANL C,bit") {
            const bool bit = readBit(fetch());
            SetCarry(Carry() && bit);
            NEXT(82);
        }
        ROW(B0, "ANL C,/bit") {
            const bool bit = readBit(fetch());
            SetCarry(Carry() && !bit);
            NEXT(B0);
        }
        ROW(72, "ORL C,bit") {
            const bool bit = readBit(fetch());
            SetCarry(Carry() || bit);
            NEXT(72);
        }
        ROW(A0, "ORL C,/bit") {
            const bool bit = readBit(fetch());
            SetCarry(Carry() || !bit);
            NEXT(A0);
        }
        ROW(A2, "MOV C,bit") {
            SetCarry(readBit(fetch()));
            NEXT(A2);
        }
        ROW(92, "MOV bit,C") {
            writeBit(fetch(), Carry());
            NEXT(92);
        }
        ROW(40, "JC rel") {
            const uint8_t rel = fetch();
            if (Carry()) {
                jump(rel);
            }
            NEXT_JUMP(40);
        }
        ROW(50, "JNC rel") {
            const uint8_t rel = fetch();
            if (!Carry()) {
                jump(rel);
            }
            NEXT_JUMP(50);
        }
        ROW(20, "JB bit,rel") {
            const uint8_t bit = fetch();
            const uint8_t rel = fetch();
            if (readBit(bit)) {
                jump(rel);
            }
            NEXT_JUMP(20);
        }
        ROW(30, "JNB bit,rel") {
            const uint8_t bit = fetch();
            const uint8_t rel = fetch();
            if (!readBit(bit)) {
                jump(rel);
            }
            NEXT_JUMP(30);
        }
        ROW(10, "JBC bit,rel") {
            const uint8_t bit = fetch();
            const uint8_t rel = fetch();
            if (readBit(bit)) {
                writeBit(bit, false);
                jump(rel);
            }
            NEXT_JUMP(10);
        }

        // Program branching
        ROW_N(11, "ACALL addr11", 0)
        ROW_N(31, "ACALL addr11", 1)
        ROW_N(51, "ACALL addr11", 2)
        ROW_N(71, "ACALL addr11", 3)
        ROW_N(91, "ACALL addr11", 4)
        ROW_N(B1, "ACALL addr11", 5)
        ROW_N(D1, "ACALL addr11", 6)
        ROW_N(F1, "ACALL addr11", 7) {
            const uint8_t low = fetch();
            call(absolute(low), static_cast<uint16_t>(pc - 2));
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            NEXT_JUMP(11);
        }
        ROW(12, "LCALL addr16") {
            const uint8_t hi = fetch();
            const uint8_t lo = fetch();
            call(static_cast<uint16_t>(hi << 8 | lo), static_cast<uint16_t>(pc - 3));
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            NEXT_JUMP(12);
        }
        ROW(22, "RET") {
            const uint8_t hi = Pop(static_cast<uint16_t>(pc - 1));
            pc = static_cast<uint16_t>(hi << 8 | Pop(static_cast<uint16_t>(pc - 1)));
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            NEXT_JUMP(22);
        }
        ROW(32, "RETI") {
            const uint16_t at = static_cast<uint16_t>(pc - 1);
            const uint8_t hi = Pop(at);
            pc = static_cast<uint16_t>(hi << 8 | Pop(at));
            s_.inService &= (s_.inService & 2) ? 1 : 0;
            s_.holdInterrupts = true;
            if (!s_.fault.empty()) [[unlikely]] {
                goto faulted;
            }
            Flush(counts);
            Attend();
            counts.countdown = countdown_;
            NEXT_JUMP(32);
        }
        ROW_N(01, "AJMP addr11", 0)
        ROW_N(21, "AJMP addr11", 1)
        ROW_N(41, "AJMP addr11", 2)
        ROW_N(61, "AJMP addr11", 3)
        ROW_N(81, "AJMP addr11", 4)
        ROW_N(A1, "AJMP addr11", 5)
        ROW_N(C1, "AJMP addr11", 6)
        ROW_N(E1, "AJMP addr11", 7) {
            const uint8_t low = fetch();
            pc = absolute(low);
            NEXT_JUMP(01);
        }
        ROW(02, "LJMP addr16") {
            const uint8_t hi = fetch();
            uint8_t lo = fetch();
            // Autovectoring: the chip may supply the low byte of the jump at a vector.
            if (pc == kInt2Vector + 3 || pc == kInt4Vector + 3) {
                bus_.Autovector(static_cast<uint16_t>(pc - 3), lo);
            }
            pc = static_cast<uint16_t>(hi << 8 | lo);
            NEXT_JUMP(02);
        }
        ROW(80, "SJMP rel") {
            jump(fetch());
            NEXT_JUMP(80);
        }
        ROW(73, "JMP @A+DPTR") {
            pc = static_cast<uint16_t>(ActiveDptr() + a);
            NEXT_JUMP(73);
        }
        ROW(60, "JZ rel") {
            const uint8_t rel = fetch();
            if (a == 0) {
                jump(rel);
            }
            NEXT_JUMP(60);
        }
        ROW(70, "JNZ rel") {
            const uint8_t rel = fetch();
            if (a != 0) {
                jump(rel);
            }
            NEXT_JUMP(70);
        }
        // CJNE sets C when the left operand is below the right one.
        ROW(B4, "CJNE A,#data,rel") {
            const uint8_t right = fetch();
            const uint8_t rel = fetch();
            SetCarry(a < right);
            if (a != right) {
                jump(rel);
            }
            NEXT_JUMP(B4);
        }
        ROW(B5, "CJNE A,direct,rel") {
            const uint8_t right = readDirect(fetch());
            const uint8_t rel = fetch();
            SetCarry(a < right);
            if (a != right) {
                jump(rel);
            }
            NEXT_JUMP(B5);
        }
        ROWS_RI(B, "CJNE @R", ",#data,rel") {
            const uint8_t left = indirect(op);
            const uint8_t right = fetch();
            const uint8_t rel = fetch();
            SetCarry(left < right);
            if (left != right) {
                jump(rel);
            }
            NEXT_JUMP(B6);
        }
        ROWS_RN(B, "CJNE R", ",#data,rel") {
            const uint8_t left = Reg(op & 7);
            const uint8_t right = fetch();
            const uint8_t rel = fetch();
            SetCarry(left < right);
            if (left != right) {
                jump(rel);
            }
            NEXT_JUMP(B8);
        }
        ROW(D5, "DJNZ direct,rel") {
            const uint8_t d = fetch();
            const uint8_t rel = fetch();
            const uint8_t v = static_cast<uint8_t>(readDirect(d) - 1);
            writeDirect(d, v);
            if (v != 0) {
                jump(rel);
            }
            NEXT_JUMP(D5);
        }
        ROWS_RN(D, "DJNZ R", ",rel") {
            const uint8_t rel = fetch();
            if (--Reg(op & 7) != 0) {
                jump(rel);
            }
            NEXT_JUMP(D8);
        }
        ROW(00, "NOP") {
            NEXT(00);
        }

        ROW(A5, "DB") {
            pc = static_cast<uint16_t>(pc - 1);
            char text[48];
            std::snprintf(text, sizeof text, "reserved opcode 0xA5 at 0x%04X",
                          static_cast<unsigned>(pc));
            Stop(text);
            goto faulted;
        }
    }

faulted:
    stop = StopReason::Fault;
stopped:
    s_.pc = static_cast<uint16_t>(pc);
    Flush(counts);
    CatchUp();
    s_.cycles = Cycles();
    return stop;
}

#undef NEXT_JUMP
#undef NEXT
#undef FINISH
#undef ROWS_RN
#undef ROWS_RI
#undef ROW_N
#undef ROW
#undef DISPATCH
#undef LABEL

}  // namespace fx2
