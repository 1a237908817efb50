#include <cstdio>
#include <utility>

#include "Cpu8051.h"
#include "Cpu8051Opcodes.h"

// One instruction. The cases follow the reference's families and are labelled
// by the opcode table's rows; each returns through the table's cycles except
// MOVX, which adds the CKCON stretch.
namespace fx2 {

namespace {

constexpr uint8_t kPsw = sfr::PSW - 0x80;
constexpr uint8_t kB = sfr::B - 0x80;

int8_t Rel(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

}  // namespace

uint32_t Cpu8051::Execute(uint8_t op, uint16_t at) {
    const auto fetch = [this] { return ram_[s_.pc++]; };
    const auto jump = [this](uint8_t rel) { s_.pc = static_cast<uint16_t>(s_.pc + Rel(rel)); };
    const auto indirect = [this](unsigned op) -> uint8_t& { return s_.iram[Reg(op & 1)]; };
    const auto call = [this](uint16_t target) {
        Push(static_cast<uint8_t>(s_.pc));
        Push(static_cast<uint8_t>(s_.pc >> 8));
        s_.pc = target;
    };
    // AJMP and ACALL: the opcode's top three bits and the operand, in the page
    // of the next instruction.
    const auto absolute = [this, op](uint8_t low) {
        return static_cast<uint16_t>((s_.pc & 0xF800) | (op & 0xE0) << 3 | low);
    };
    const auto stretch = [this] { return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD); };
    const auto xdataAtRi = [this](unsigned op) {
        // MOVX @Ri: MPAGE gives the high byte.
        return static_cast<uint16_t>(s_.sfr[sfr::MPAGE - 0x80] << 8 | Reg(op & 1));
    };
    uint8_t& a = Acc();

    switch (op) {
        // Arithmetic
        case Op("ADD A,#data"):
            Add(fetch(), false);
            break;
        case Op("ADD A,direct"):
            Add(ReadDirect(fetch()), false);
            break;
        case Op("ADD A,@R0"):
        case Op("ADD A,@R1"):
            Add(indirect(op), false);
            break;
        case Op("ADD A,R0")... Op("ADD A,R7"):
            Add(Reg(op & 7), false);
            break;
        case Op("ADDC A,#data"):
            Add(fetch(), Carry());
            break;
        case Op("ADDC A,direct"):
            Add(ReadDirect(fetch()), Carry());
            break;
        case Op("ADDC A,@R0"):
        case Op("ADDC A,@R1"):
            Add(indirect(op), Carry());
            break;
        case Op("ADDC A,R0")... Op("ADDC A,R7"):
            Add(Reg(op & 7), Carry());
            break;
        case Op("SUBB A,#data"):
            Subb(fetch());
            break;
        case Op("SUBB A,direct"):
            Subb(ReadDirect(fetch()));
            break;
        case Op("SUBB A,@R0"):
        case Op("SUBB A,@R1"):
            Subb(indirect(op));
            break;
        case Op("SUBB A,R0")... Op("SUBB A,R7"):
            Subb(Reg(op & 7));
            break;
        case Op("INC A"):
            ++a;
            break;
        case Op("INC direct"): {
            const uint8_t d = fetch();
            WriteDirect(d, static_cast<uint8_t>(ReadDirect(d) + 1));
            break;
        }
        case Op("INC @R0"):
        case Op("INC @R1"):
            ++indirect(op);
            break;
        case Op("INC R0")... Op("INC R7"):
            ++Reg(op & 7);
            break;
        case Op("INC DPTR"):
            SetActiveDptr(static_cast<uint16_t>(ActiveDptr() + 1));
            break;
        case Op("DEC A"):
            --a;
            break;
        case Op("DEC direct"): {
            const uint8_t d = fetch();
            WriteDirect(d, static_cast<uint8_t>(ReadDirect(d) - 1));
            break;
        }
        case Op("DEC @R0"):
        case Op("DEC @R1"):
            --indirect(op);
            break;
        case Op("DEC R0")... Op("DEC R7"):
            --Reg(op & 7);
            break;
        case Op("MUL AB"): {
            uint8_t& b = s_.sfr[kB];
            const unsigned product = unsigned{a} * b;
            a = static_cast<uint8_t>(product);
            b = static_cast<uint8_t>(product >> 8);
            s_.sfr[kPsw] = static_cast<uint8_t>((s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_OV)) |
                                                (product > 0xFF ? sfr::PSW_OV : 0));
            break;
        }
        case Op("DIV AB"): {
            uint8_t& b = s_.sfr[kB];
            s_.sfr[kPsw] &= static_cast<uint8_t>(~(sfr::PSW_CY | sfr::PSW_OV));
            if (b == 0) {
                s_.sfr[kPsw] |= sfr::PSW_OV;
            } else {
                const uint8_t q = static_cast<uint8_t>(a / b);
                b = static_cast<uint8_t>(a % b);
                a = q;
            }
            break;
        }
        case Op("DA A"):
            DecimalAdjust();
            break;

        // Logical
        case Op("ANL A,#data"):
            a &= fetch();
            break;
        case Op("ANL A,direct"):
            a &= ReadDirect(fetch());
            break;
        case Op("ANL A,@R0"):
        case Op("ANL A,@R1"):
            a &= indirect(op);
            break;
        case Op("ANL A,R0")... Op("ANL A,R7"):
            a &= Reg(op & 7);
            break;
        case Op("ANL direct,A"): {
            const uint8_t d = fetch();
            WriteDirect(d, ReadDirect(d) & a);
            break;
        }
        case Op("ANL direct,#data"): {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            WriteDirect(d, ReadDirect(d) & imm);
            break;
        }
        case Op("ORL A,#data"):
            a |= fetch();
            break;
        case Op("ORL A,direct"):
            a |= ReadDirect(fetch());
            break;
        case Op("ORL A,@R0"):
        case Op("ORL A,@R1"):
            a |= indirect(op);
            break;
        case Op("ORL A,R0")... Op("ORL A,R7"):
            a |= Reg(op & 7);
            break;
        case Op("ORL direct,A"): {
            const uint8_t d = fetch();
            WriteDirect(d, ReadDirect(d) | a);
            break;
        }
        case Op("ORL direct,#data"): {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            WriteDirect(d, ReadDirect(d) | imm);
            break;
        }
        case Op("XRL A,#data"):
            a ^= fetch();
            break;
        case Op("XRL A,direct"):
            a ^= ReadDirect(fetch());
            break;
        case Op("XRL A,@R0"):
        case Op("XRL A,@R1"):
            a ^= indirect(op);
            break;
        case Op("XRL A,R0")... Op("XRL A,R7"):
            a ^= Reg(op & 7);
            break;
        case Op("XRL direct,A"): {
            const uint8_t d = fetch();
            WriteDirect(d, ReadDirect(d) ^ a);
            break;
        }
        case Op("XRL direct,#data"): {
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            WriteDirect(d, ReadDirect(d) ^ imm);
            break;
        }
        case Op("CLR A"):
            a = 0;
            break;
        case Op("CPL A"):
            a = static_cast<uint8_t>(~a);
            break;
        case Op("RL A"):
            a = static_cast<uint8_t>(a << 1 | a >> 7);
            break;
        case Op("RLC A"): {
            const bool c = a & 0x80;
            a = static_cast<uint8_t>(a << 1 | (Carry() ? 1 : 0));
            SetCarry(c);
            break;
        }
        case Op("RR A"):
            a = static_cast<uint8_t>(a >> 1 | a << 7);
            break;
        case Op("RRC A"): {
            const bool c = a & 1;
            a = static_cast<uint8_t>(a >> 1 | (Carry() ? 0x80 : 0));
            SetCarry(c);
            break;
        }
        case Op("SWAP A"):
            a = static_cast<uint8_t>(a << 4 | a >> 4);
            break;

        // Data transfer
        case Op("MOV A,#data"):
            a = fetch();
            break;
        case Op("MOV A,direct"):
            a = ReadDirect(fetch());
            break;
        case Op("MOV A,@R0"):
        case Op("MOV A,@R1"):
            a = indirect(op);
            break;
        case Op("MOV A,R0")... Op("MOV A,R7"):
            a = Reg(op & 7);
            break;
        case Op("MOV R0,A")... Op("MOV R7,A"):
            Reg(op & 7) = a;
            break;
        case Op("MOV R0,direct")... Op("MOV R7,direct"):
            Reg(op & 7) = ReadDirect(fetch());
            break;
        case Op("MOV R0,#data")... Op("MOV R7,#data"):
            Reg(op & 7) = fetch();
            break;
        case Op("MOV direct,A"):
            WriteDirect(fetch(), a);
            break;
        case Op("MOV direct,R0")... Op("MOV direct,R7"):
            WriteDirect(fetch(), Reg(op & 7));
            break;
        case Op("MOV direct,direct"): {
            const uint8_t src = fetch();
            const uint8_t dst = fetch();
            WriteDirect(dst, ReadDirect(src));
            break;
        }
        case Op("MOV direct,@R0"):
        case Op("MOV direct,@R1"):
            WriteDirect(fetch(), indirect(op));
            break;
        case Op("MOV direct,#data"): {
            const uint8_t d = fetch();
            WriteDirect(d, fetch());
            break;
        }
        case Op("MOV @R0,A"):
        case Op("MOV @R1,A"):
            indirect(op) = a;
            break;
        case Op("MOV @R0,direct"):
        case Op("MOV @R1,direct"):
            indirect(op) = ReadDirect(fetch());
            break;
        case Op("MOV @R0,#data"):
        case Op("MOV @R1,#data"):
            indirect(op) = fetch();
            break;
        case Op("MOV DPTR,#data16"): {
            const uint8_t hi = fetch();
            SetActiveDptr(static_cast<uint16_t>(hi << 8 | fetch()));
            break;
        }
        case Op("MOVC A,@A+DPTR"):
            a = ReadCode(static_cast<uint16_t>(ActiveDptr() + a));
            break;
        case Op("MOVC A,@A+PC"):
            a = ReadCode(static_cast<uint16_t>(s_.pc + a));
            break;
        case Op("MOVX A,@R0"):
        case Op("MOVX A,@R1"):
            a = ReadXdata(xdataAtRi(op));
            return stretch();
        case Op("MOVX A,@DPTR"):
            a = ReadXdata(ActiveDptr());
            return stretch();
        case Op("MOVX @R0,A"):
        case Op("MOVX @R1,A"):
            WriteXdata(xdataAtRi(op), a);
            return stretch();
        case Op("MOVX @DPTR,A"):
            WriteXdata(ActiveDptr(), a);
            return stretch();
        case Op("PUSH direct"):
            Push(ReadDirect(fetch()));
            break;
        case Op("POP direct"): {
            const uint8_t d = fetch();
            WriteDirect(d, Pop());
            break;
        }
        case Op("XCH A,direct"): {
            const uint8_t d = fetch();
            const uint8_t v = ReadDirect(d);
            WriteDirect(d, a);
            a = v;
            break;
        }
        case Op("XCH A,@R0"):
        case Op("XCH A,@R1"):
            std::swap(a, indirect(op));
            break;
        case Op("XCH A,R0")... Op("XCH A,R7"):
            std::swap(a, Reg(op & 7));
            break;
        case Op("XCHD A,@R0"):
        case Op("XCHD A,@R1"): {
            uint8_t& m = indirect(op);
            const uint8_t low = m & 0x0F;
            m = static_cast<uint8_t>((m & 0xF0) | (a & 0x0F));
            a = static_cast<uint8_t>((a & 0xF0) | low);
            break;
        }

        // Boolean variable manipulation
        case Op("CLR C"):
            SetCarry(false);
            break;
        case Op("CLR bit"):
            WriteBit(fetch(), false);
            break;
        case Op("SETB C"):
            SetCarry(true);
            break;
        case Op("SETB bit"):
            WriteBit(fetch(), true);
            break;
        case Op("CPL C"):
            SetCarry(!Carry());
            break;
        case Op("CPL bit"): {
            const uint8_t bit = fetch();
            WriteBit(bit, !ReadBit(bit));
            break;
        }
        // The bit operand is read whatever the carry.
        case Op("ANL C,bit"): {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() && bit);
            break;
        }
        case Op("ANL C,/bit"): {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() && !bit);
            break;
        }
        case Op("ORL C,bit"): {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() || bit);
            break;
        }
        case Op("ORL C,/bit"): {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() || !bit);
            break;
        }
        case Op("MOV C,bit"):
            SetCarry(ReadBit(fetch()));
            break;
        case Op("MOV bit,C"):
            WriteBit(fetch(), Carry());
            break;
        case Op("JC rel"): {
            const uint8_t rel = fetch();
            if (Carry()) {
                jump(rel);
            }
            break;
        }
        case Op("JNC rel"): {
            const uint8_t rel = fetch();
            if (!Carry()) {
                jump(rel);
            }
            break;
        }
        case Op("JB bit,rel"):
        case Op("JNB bit,rel"):
        case Op("JBC bit,rel"): {
            const uint8_t bit = fetch();
            const uint8_t rel = fetch();
            const bool set = ReadBit(bit);
            if (op == Op("JNB bit,rel") ? !set : set) {
                if (op == Op("JBC bit,rel")) {
                    WriteBit(bit, false);
                }
                jump(rel);
            }
            break;
        }

        // Program branching
        case Op("ACALL addr11", 0):
        case Op("ACALL addr11", 1):
        case Op("ACALL addr11", 2):
        case Op("ACALL addr11", 3):
        case Op("ACALL addr11", 4):
        case Op("ACALL addr11", 5):
        case Op("ACALL addr11", 6):
        case Op("ACALL addr11", 7):
            call(absolute(fetch()));
            break;
        case Op("LCALL addr16"): {
            const uint8_t hi = fetch();
            call(static_cast<uint16_t>(hi << 8 | fetch()));
            break;
        }
        case Op("RET"):
        case Op("RETI"): {
            const uint8_t hi = Pop();
            s_.pc = static_cast<uint16_t>(hi << 8 | Pop());
            if (op == Op("RETI")) {
                s_.inService &= (s_.inService & 2) ? 1 : 0;
                s_.holdInterrupts = true;
            }
            break;
        }
        case Op("AJMP addr11", 0):
        case Op("AJMP addr11", 1):
        case Op("AJMP addr11", 2):
        case Op("AJMP addr11", 3):
        case Op("AJMP addr11", 4):
        case Op("AJMP addr11", 5):
        case Op("AJMP addr11", 6):
        case Op("AJMP addr11", 7):
            s_.pc = absolute(fetch());
            break;
        case Op("LJMP addr16"): {
            const uint8_t hi = fetch();
            uint8_t lo = fetch();
            // Autovectoring: the USB engine supplies the low byte of the jump at 0x0043.
            if (at == kAutovectorJump && autovector_ >= 0) {
                lo = static_cast<uint8_t>(autovector_);
            }
            s_.pc = static_cast<uint16_t>(hi << 8 | lo);
            break;
        }
        case Op("SJMP rel"):
            jump(fetch());
            break;
        case Op("JMP @A+DPTR"):
            s_.pc = static_cast<uint16_t>(ActiveDptr() + a);
            break;
        case Op("JZ rel"): {
            const uint8_t rel = fetch();
            if (a == 0) {
                jump(rel);
            }
            break;
        }
        case Op("JNZ rel"): {
            const uint8_t rel = fetch();
            if (a != 0) {
                jump(rel);
            }
            break;
        }
        case Op("CJNE A,#data,rel"):
        case Op("CJNE A,direct,rel"):
        case Op("CJNE @R0,#data,rel"):
        case Op("CJNE @R1,#data,rel"):
        case Op("CJNE R0,#data,rel")... Op("CJNE R7,#data,rel"): {
            uint8_t left;
            uint8_t right;
            if (op == Op("CJNE A,#data,rel")) {
                left = a;
                right = fetch();
            } else if (op == Op("CJNE A,direct,rel")) {
                left = a;
                right = ReadDirect(fetch());
            } else {
                left = op < Op("CJNE R0,#data,rel") ? indirect(op) : Reg(op & 7);
                right = fetch();
            }
            const uint8_t rel = fetch();
            SetCarry(left < right);
            if (left != right) {
                jump(rel);
            }
            break;
        }
        case Op("DJNZ direct,rel"): {
            const uint8_t d = fetch();
            const uint8_t rel = fetch();
            const uint8_t v = static_cast<uint8_t>(ReadDirect(d) - 1);
            WriteDirect(d, v);
            if (v != 0) {
                jump(rel);
            }
            break;
        }
        case Op("DJNZ R0,rel")... Op("DJNZ R7,rel"): {
            const uint8_t rel = fetch();
            if (--Reg(op & 7) != 0) {
                jump(rel);
            }
            break;
        }
        case Op("NOP"):
            break;

        case Op("DB"):
            s_.pc = at;
            Stop(std::string("reserved opcode 0xA5 at 0x") + [at] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", at);
                return std::string(hex);
            }());
            return 0;
    }
    return kOpcodes[op].cycles;
}

}  // namespace fx2
