#include "Cpu8051Opcodes.h"

namespace fx2 {

namespace {

constexpr uint8_t Length(unsigned op) {
    const unsigned lo = op & 0x0F;
    const unsigned hi = op >> 4;
    if (lo == 0x01) {
        return 2;  // AJMP, ACALL
    }
    if (lo >= 0x08) {  // Rn forms
        return (hi == 0x7 || hi == 0x8 || hi == 0xA || hi == 0xD) ? 2 : (hi == 0xB ? 3 : 1);
    }
    if (lo == 0x06 || lo == 0x07) {  // @Ri forms
        return (hi == 0x7 || hi == 0x8 || hi == 0xA) ? 2 : (hi == 0xB ? 3 : 1);
    }
    constexpr uint8_t kRows[6][16] = {
        // x0: NOP JBC JB JNB JC JNC JZ JNZ SJMP MOVDPTR ORLC/ ANLC/ PUSH POP MOVX MOVX
        {1, 3, 3, 3, 2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 1, 1},
        {0},
        // x2: LJMP LCALL RET RETI ORL ANL XRL ORLC ANLC MOVbC MOVCb CPL CLR SETB MOVX MOVX
        {3, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1},
        // x3: rotates, ORL/ANL/XRL dir,#, JMP, MOVC, MOVC, INC DPTR, CPL/CLR/SETB C, MOVX
        {1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        // x4: INC DEC ADD ADDC ORL ANL XRL MOV DIV SUBB MUL CJNE SWAP DA CLR CPL
        {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 1, 3, 1, 1, 1, 1},
        // x5: INC DEC ADD ADDC ORL ANL XRL MOV MOV SUBB A5 CJNE XCH DJNZ MOV MOV
        {2, 2, 2, 2, 2, 2, 2, 3, 3, 2, 1, 3, 2, 3, 2, 2},
    };
    return kRows[lo][hi];
}

// The technical reference's table: one cycle per byte, but jumps, calls and
// returns take one more (relative and absolute jumps 3, long and conditional
// bit jumps 4), INC DPTR and MOVC 3, MUL and DIV 5, MOVX 2.
constexpr uint8_t Cycles(unsigned op) {
    const unsigned lo = op & 0x0F;
    const unsigned hi = op >> 4;
    if (lo == 0x01) {
        return 3;
    }
    switch (op) {
        case 0x02:
        case 0x12:
        case 0x22:
        case 0x32:  // LJMP LCALL RET RETI
        case 0x10:
        case 0x20:
        case 0x30:  // JBC JB JNB
        case 0xB4:
        case 0xB5:
        case 0xB6:
        case 0xB7:  // CJNE
        case 0xD5:  // DJNZ dir
            return 4;
        case 0x40:
        case 0x50:
        case 0x60:
        case 0x70:
        case 0x80:  // JC JNC JZ JNZ SJMP
        case 0x73:
        case 0x83:
        case 0x93:
        case 0xA3:  // JMP @A+DPTR MOVC INC DPTR
            return 3;
        case 0x84:
        case 0xA4:  // DIV MUL
            return 5;
        case 0xE0:
        case 0xF0:
        case 0xE2:
        case 0xE3:
        case 0xF2:
        case 0xF3:  // MOVX
            return 2;
        default:
            break;
    }
    if (lo >= 0x08 && hi == 0xB) {
        return 4;  // CJNE Rn
    }
    if (lo >= 0x08 && hi == 0xD) {
        return 3;  // DJNZ Rn
    }
    return Length(op);
}

constexpr std::array<OpcodeInfo, 256> Build() {
    std::array<OpcodeInfo, 256> table{};
    for (unsigned op = 0; op < 256; ++op) {
        table[op] = {Length(op), Cycles(op)};
    }
    return table;
}

constexpr std::array<OpcodeInfo, 256> kTable = Build();

}  // namespace

const std::array<OpcodeInfo, 256>& Opcodes() {
    return kTable;
}

}  // namespace fx2
