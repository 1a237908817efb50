#include <cstdio>
#include <utility>

#include "Cpu8051.h"
#include "Cpu8051Opcodes.h"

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
    uint8_t& a = Acc();

    switch (op) {
        case 0x00:  // NOP
            break;
        case 0x01:
        case 0x21:
        case 0x41:
        case 0x61:
        case 0x81:
        case 0xA1:
        case 0xC1:
        case 0xE1: {
            const uint8_t low = fetch();  // AJMP
            s_.pc = static_cast<uint16_t>((s_.pc & 0xF800) | (op & 0xE0) << 3 | low);
            break;
        }
        case 0x11:
        case 0x31:
        case 0x51:
        case 0x71:
        case 0x91:
        case 0xB1:
        case 0xD1:
        case 0xF1: {
            const uint8_t low = fetch();  // ACALL
            Push(static_cast<uint8_t>(s_.pc));
            Push(static_cast<uint8_t>(s_.pc >> 8));
            s_.pc = static_cast<uint16_t>((s_.pc & 0xF800) | (op & 0xE0) << 3 | low);
            break;
        }
        case 0x02: {  // LJMP
            const uint8_t hi = fetch();
            uint8_t lo = fetch();
            // Autovectoring: the USB engine supplies the low byte of the jump at 0x0043.
            if (at == kAutovectorJump && autovector_ >= 0) {
                lo = static_cast<uint8_t>(autovector_);
            }
            s_.pc = static_cast<uint16_t>(hi << 8 | lo);
            break;
        }
        case 0x12: {  // LCALL
            const uint8_t hi = fetch();
            const uint8_t lo = fetch();
            Push(static_cast<uint8_t>(s_.pc));
            Push(static_cast<uint8_t>(s_.pc >> 8));
            s_.pc = static_cast<uint16_t>(hi << 8 | lo);
            break;
        }
        case 0x22:    // RET
        case 0x32: {  // RETI
            const uint8_t hi = Pop();
            s_.pc = static_cast<uint16_t>(hi << 8 | Pop());
            if (op == 0x32) {
                s_.inService &= (s_.inService & 2) ? 1 : 0;
                s_.holdInterrupts = true;
            }
            break;
        }
        case 0x03:  // RR A
            a = static_cast<uint8_t>(a >> 1 | a << 7);
            break;
        case 0x13: {  // RRC A
            const bool c = a & 1;
            a = static_cast<uint8_t>(a >> 1 | (Carry() ? 0x80 : 0));
            SetCarry(c);
            break;
        }
        case 0x23:  // RL A
            a = static_cast<uint8_t>(a << 1 | a >> 7);
            break;
        case 0x33: {  // RLC A
            const bool c = a & 0x80;
            a = static_cast<uint8_t>(a << 1 | (Carry() ? 1 : 0));
            SetCarry(c);
            break;
        }
        case 0x04:
            ++a;
            break;
        case 0x05: {
            const uint8_t d = fetch();
            WriteDirect(d, static_cast<uint8_t>(ReadDirect(d) + 1));
            break;
        }
        case 0x06:
        case 0x07:
            ++indirect(op);
            break;
        case 0x08 ... 0x0F:
            ++Reg(op & 7);
            break;
        case 0x14:
            --a;
            break;
        case 0x15: {
            const uint8_t d = fetch();
            WriteDirect(d, static_cast<uint8_t>(ReadDirect(d) - 1));
            break;
        }
        case 0x16:
        case 0x17:
            --indirect(op);
            break;
        case 0x18 ... 0x1F:
            --Reg(op & 7);
            break;
        case 0x10:
        case 0x20:
        case 0x30: {  // JBC JB JNB
            const uint8_t bit = fetch();
            const uint8_t rel = fetch();
            const bool set = ReadBit(bit);
            if (op == 0x30 ? !set : set) {
                if (op == 0x10) {
                    WriteBit(bit, false);
                }
                jump(rel);
            }
            break;
        }
        case 0x40:
        case 0x50:
        case 0x60:
        case 0x70:
        case 0x80: {  // JC JNC JZ JNZ SJMP
            const uint8_t rel = fetch();
            const bool take = op == 0x40   ? Carry()
                              : op == 0x50 ? !Carry()
                              : op == 0x60 ? a == 0
                              : op == 0x70 ? a != 0
                                           : true;
            if (take) {
                jump(rel);
            }
            break;
        }
        case 0x24:
            Add(fetch(), false);
            break;
        case 0x25:
            Add(ReadDirect(fetch()), false);
            break;
        case 0x26:
        case 0x27:
            Add(indirect(op), false);
            break;
        case 0x28 ... 0x2F:
            Add(Reg(op & 7), false);
            break;
        case 0x34:
            Add(fetch(), Carry());
            break;
        case 0x35:
            Add(ReadDirect(fetch()), Carry());
            break;
        case 0x36:
        case 0x37:
            Add(indirect(op), Carry());
            break;
        case 0x38 ... 0x3F:
            Add(Reg(op & 7), Carry());
            break;
        case 0x94:
            Subb(fetch());
            break;
        case 0x95:
            Subb(ReadDirect(fetch()));
            break;
        case 0x96:
        case 0x97:
            Subb(indirect(op));
            break;
        case 0x98 ... 0x9F:
            Subb(Reg(op & 7));
            break;
        case 0x42:
        case 0x52:
        case 0x62: {  // ORL/ANL/XRL direct,A
            const uint8_t d = fetch();
            const uint8_t v = ReadDirect(d);
            WriteDirect(d, op == 0x42 ? v | a : op == 0x52 ? v & a : v ^ a);
            break;
        }
        case 0x43:
        case 0x53:
        case 0x63: {  // ORL/ANL/XRL direct,#data
            const uint8_t d = fetch();
            const uint8_t imm = fetch();
            const uint8_t v = ReadDirect(d);
            WriteDirect(d, op == 0x43 ? v | imm : op == 0x53 ? v & imm : v ^ imm);
            break;
        }
        case 0x44:
            a |= fetch();
            break;
        case 0x45:
            a |= ReadDirect(fetch());
            break;
        case 0x46:
        case 0x47:
            a |= indirect(op);
            break;
        case 0x48 ... 0x4F:
            a |= Reg(op & 7);
            break;
        case 0x54:
            a &= fetch();
            break;
        case 0x55:
            a &= ReadDirect(fetch());
            break;
        case 0x56:
        case 0x57:
            a &= indirect(op);
            break;
        case 0x58 ... 0x5F:
            a &= Reg(op & 7);
            break;
        case 0x64:
            a ^= fetch();
            break;
        case 0x65:
            a ^= ReadDirect(fetch());
            break;
        case 0x66:
        case 0x67:
            a ^= indirect(op);
            break;
        case 0x68 ... 0x6F:
            a ^= Reg(op & 7);
            break;
        case 0x72: {  // the bit operand is read whatever the carry
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() || bit);
            break;
        }
        case 0xA0: {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() || !bit);
            break;
        }
        case 0x82: {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() && bit);
            break;
        }
        case 0xB0: {
            const bool bit = ReadBit(fetch());
            SetCarry(Carry() && !bit);
            break;
        }
        case 0x92:
            WriteBit(fetch(), Carry());
            break;
        case 0xA2:
            SetCarry(ReadBit(fetch()));
            break;
        case 0xB2: {
            const uint8_t bit = fetch();
            WriteBit(bit, !ReadBit(bit));
            break;
        }
        case 0xC2:
            WriteBit(fetch(), false);
            break;
        case 0xD2:
            WriteBit(fetch(), true);
            break;
        case 0xB3:
            SetCarry(!Carry());
            break;
        case 0xC3:
            SetCarry(false);
            break;
        case 0xD3:
            SetCarry(true);
            break;
        case 0x73:  // JMP @A+DPTR
            s_.pc = static_cast<uint16_t>(ActiveDptr() + a);
            break;
        case 0x83:  // MOVC A,@A+PC
            a = ReadCode(static_cast<uint16_t>(s_.pc + a));
            break;
        case 0x93:
            a = ReadCode(static_cast<uint16_t>(ActiveDptr() + a));
            break;
        case 0x74:
            a = fetch();
            break;
        case 0x75: {
            const uint8_t d = fetch();
            WriteDirect(d, fetch());
            break;
        }
        case 0x76:
        case 0x77:
            indirect(op) = fetch();
            break;
        case 0x78 ... 0x7F:
            Reg(op & 7) = fetch();
            break;
        case 0x84: {  // DIV AB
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
        case 0xA4: {  // MUL AB
            uint8_t& b = s_.sfr[kB];
            const unsigned product = unsigned{a} * b;
            a = static_cast<uint8_t>(product);
            b = static_cast<uint8_t>(product >> 8);
            s_.sfr[kPsw] = static_cast<uint8_t>((s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_OV)) |
                                                (product > 0xFF ? sfr::PSW_OV : 0));
            break;
        }
        case 0x85: {  // MOV direct,direct: source first
            const uint8_t src = fetch();
            const uint8_t dst = fetch();
            WriteDirect(dst, ReadDirect(src));
            break;
        }
        case 0x86:
        case 0x87:
            WriteDirect(fetch(), indirect(op));
            break;
        case 0x88 ... 0x8F:
            WriteDirect(fetch(), Reg(op & 7));
            break;
        case 0x90: {
            const uint8_t hi = fetch();
            SetActiveDptr(static_cast<uint16_t>(hi << 8 | fetch()));
            break;
        }
        case 0xA3:
            SetActiveDptr(static_cast<uint16_t>(ActiveDptr() + 1));
            break;
        case 0xA5:
            s_.pc = at;
            Stop(std::string("reserved opcode 0xA5 at 0x") + [at] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", at);
                return std::string(hex);
            }());
            return 0;
        case 0xA6:
        case 0xA7:
            indirect(op) = ReadDirect(fetch());
            break;
        case 0xA8 ... 0xAF:
            Reg(op & 7) = ReadDirect(fetch());
            break;
        case 0xB4:
        case 0xB5:
        case 0xB6:
        case 0xB7:
        case 0xB8 ... 0xBF: {  // CJNE
            uint8_t left;
            uint8_t right;
            if (op == 0xB4) {
                left = a;
                right = fetch();
            } else if (op == 0xB5) {
                left = a;
                right = ReadDirect(fetch());
            } else {
                left = op < 0xB8 ? indirect(op) : Reg(op & 7);
                right = fetch();
            }
            const uint8_t rel = fetch();
            SetCarry(left < right);
            if (left != right) {
                jump(rel);
            }
            break;
        }
        case 0xC0:
            Push(ReadDirect(fetch()));
            break;
        case 0xD0: {
            const uint8_t d = fetch();
            WriteDirect(d, Pop());
            break;
        }
        case 0xC4:
            a = static_cast<uint8_t>(a << 4 | a >> 4);
            break;
        case 0xC5: {
            const uint8_t d = fetch();
            const uint8_t v = ReadDirect(d);
            WriteDirect(d, a);
            a = v;
            break;
        }
        case 0xC6:
        case 0xC7:
            std::swap(a, indirect(op));
            break;
        case 0xC8 ... 0xCF:
            std::swap(a, Reg(op & 7));
            break;
        case 0xD4:
            DecimalAdjust();
            break;
        case 0xD5: {  // DJNZ direct
            const uint8_t d = fetch();
            const uint8_t rel = fetch();
            const uint8_t v = static_cast<uint8_t>(ReadDirect(d) - 1);
            WriteDirect(d, v);
            if (v != 0) {
                jump(rel);
            }
            break;
        }
        case 0xD6:
        case 0xD7: {  // XCHD
            uint8_t& m = indirect(op);
            const uint8_t low = m & 0x0F;
            m = static_cast<uint8_t>((m & 0xF0) | (a & 0x0F));
            a = static_cast<uint8_t>((a & 0xF0) | low);
            break;
        }
        case 0xD8 ... 0xDF: {
            const uint8_t rel = fetch();
            if (--Reg(op & 7) != 0) {
                jump(rel);
            }
            break;
        }
        case 0xE0:
            a = ReadXdata(ActiveDptr());
            return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD);
        case 0xF0:
            WriteXdata(ActiveDptr(), a);
            return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD);
        case 0xE2:
        case 0xE3:  // MOVX @Ri: MPAGE gives the high byte
            a = ReadXdata(static_cast<uint16_t>(s_.sfr[sfr::MPAGE - 0x80] << 8 | Reg(op & 1)));
            return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD);
        case 0xF2:
        case 0xF3:
            WriteXdata(static_cast<uint16_t>(s_.sfr[sfr::MPAGE - 0x80] << 8 | Reg(op & 1)), a);
            return 2u + (s_.sfr[sfr::CKCON - 0x80] & sfr::CKCON_MD);
        case 0xE4:
            a = 0;
            break;
        case 0xF4:
            a = static_cast<uint8_t>(~a);
            break;
        case 0xE5:
            a = ReadDirect(fetch());
            break;
        case 0xE6:
        case 0xE7:
            a = indirect(op);
            break;
        case 0xE8 ... 0xEF:
            a = Reg(op & 7);
            break;
        case 0xF5:
            WriteDirect(fetch(), a);
            break;
        case 0xF6:
        case 0xF7:
            indirect(op) = a;
            break;
        case 0xF8 ... 0xFF:
            Reg(op & 7) = a;
            break;
    }
    return Opcodes()[op].cycles;
}

}  // namespace fx2
