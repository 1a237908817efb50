#include "Cpu8051Disassembly.h"

#include <cstdio>
#include <utility>

namespace fx2 {

namespace {

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string Pattern(const Opcode& row) {
    std::string text(MnemonicName(row.mnemonic));
    for (size_t i = 0; i < row.operands.size() && row.operands[i] != Operand::None; ++i) {
        text += i == 0 ? ' ' : ',';
        text += OperandName(row.operands[i]);
    }
    return text;
}

std::string Disassemble(uint16_t pc, std::span<const uint8_t> code) {
    if (code.empty()) {
        return {};
    }
    const uint8_t op = code[0];
    const Opcode& row = kOpcodes[op];
    if (code.size() < row.length) {
        return {};
    }
    if (row.mnemonic == Mnemonic::DB) {
        return Hex("DB 0x%02X", op);
    }
    const uint16_t next = static_cast<uint16_t>(pc + row.length);
    // Operand bytes in instruction order; MOV direct,direct names its second byte first.
    size_t at = 1;
    std::string operands[3];
    for (size_t i = 0; i < row.operands.size() && row.operands[i] != Operand::None; ++i) {
        const Operand kind = row.operands[i];
        switch (kind) {
            case Operand::Direct:
            case Operand::Bit:
                operands[i] = Hex("0x%02X", code[at++]);
                break;
            case Operand::NotBit:
                operands[i] = Hex("/0x%02X", code[at++]);
                break;
            case Operand::Data:
                operands[i] = Hex("#0x%02X", code[at++]);
                break;
            case Operand::Data16:
                operands[i] = Hex("#0x%04X", unsigned(code[at] << 8 | code[at + 1]));
                at += 2;
                break;
            case Operand::Rel:
                operands[i] = Hex("0x%04X", uint16_t(next + static_cast<int8_t>(code[at++])));
                break;
            case Operand::Addr11:
                operands[i] =
                    Hex("0x%04X", unsigned((next & 0xF800) | (op & 0xE0) << 3 | code[at++]));
                break;
            case Operand::Addr16:
                operands[i] = Hex("0x%04X", unsigned(code[at] << 8 | code[at + 1]));
                at += 2;
                break;
            default:
                operands[i] = OperandName(kind);
                break;
        }
    }
    if (op == Op("MOV direct,direct")) {
        std::swap(operands[0], operands[1]);
    }
    std::string text(MnemonicName(row.mnemonic));
    for (size_t i = 0; i < 3 && !operands[i].empty(); ++i) {
        text.append(i == 0 ? " " : ",").append(operands[i]);
    }
    return text;
}

}  // namespace fx2
