#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The FX2's 8051 instruction set as one table: every opcode's mnemonic and
// operands as the chip's technical reference writes them, its length in bytes,
// its instruction cycles (four clocks each) and the reference's instruction
// family. Execution, disassembly, the trace and the benchmarks read it.
namespace fx2 {

// DB stands for the reserved opcode 0xA5, which is no instruction.
enum class Mnemonic : uint8_t {
    ACALL,
    ADD,
    ADDC,
    AJMP,
    ANL,
    CJNE,
    CLR,
    CPL,
    DA,
    DEC,
    DIV,
    DJNZ,
    INC,
    JB,
    JBC,
    JC,
    JMP,
    JNB,
    JNC,
    JNZ,
    JZ,
    LCALL,
    LJMP,
    MOV,
    MOVC,
    MOVX,
    MUL,
    NOP,
    ORL,
    POP,
    PUSH,
    RET,
    RETI,
    RL,
    RLC,
    RR,
    RRC,
    SETB,
    SJMP,
    SUBB,
    SWAP,
    XCH,
    XCHD,
    XRL,
    DB
};

// Registers and addressing modes, in the order the instruction names them.
// Direct: an internal RAM or SFR address; Bit, NotBit: a bit address and its
// complement; Data, Data16: immediate byte and word (high byte first); Rel: a
// signed offset from the next instruction; Addr11: an address in the next
// instruction's 2 KB page.
enum class Operand : uint8_t {
    None,
    A,
    AB,
    C,
    DPTR,
    R0,
    R1,
    R2,
    R3,
    R4,
    R5,
    R6,
    R7,
    AtR0,
    AtR1,
    AtDPTR,
    AtAPlusDPTR,
    AtAPlusPC,
    Direct,
    Bit,
    NotBit,
    Data,
    Data16,
    Rel,
    Addr11,
    Addr16
};

// The reference's instruction families.
enum class Family : uint8_t { Arithmetic, Logical, DataTransfer, Boolean, Branching, Reserved };

struct Opcode {
    Mnemonic mnemonic;
    std::array<Operand, 3> operands;
    uint8_t length;
    // MOVX takes the CKCON stretch (0-7) on top.
    uint8_t cycles;
    Family family;
};

// MOV direct,direct (0x85) carries its source address first, its destination second.
inline constexpr std::array<Opcode, 256> kOpcodes = [] {
    using enum Mnemonic;
    using enum Operand;
    using enum Family;
    return std::array<Opcode, 256>{{
        /* 00 */ {NOP, {}, 1, 1, Branching},
        /* 01 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* 02 */ {LJMP, {Addr16}, 3, 4, Branching},
        /* 03 */ {RR, {A}, 1, 1, Logical},
        /* 04 */ {INC, {A}, 1, 1, Arithmetic},
        /* 05 */ {INC, {Direct}, 2, 2, Arithmetic},
        /* 06 */ {INC, {AtR0}, 1, 1, Arithmetic},
        /* 07 */ {INC, {AtR1}, 1, 1, Arithmetic},
        /* 08 */ {INC, {R0}, 1, 1, Arithmetic},
        /* 09 */ {INC, {R1}, 1, 1, Arithmetic},
        /* 0A */ {INC, {R2}, 1, 1, Arithmetic},
        /* 0B */ {INC, {R3}, 1, 1, Arithmetic},
        /* 0C */ {INC, {R4}, 1, 1, Arithmetic},
        /* 0D */ {INC, {R5}, 1, 1, Arithmetic},
        /* 0E */ {INC, {R6}, 1, 1, Arithmetic},
        /* 0F */ {INC, {R7}, 1, 1, Arithmetic},
        /* 10 */ {JBC, {Bit, Rel}, 3, 4, Boolean},
        /* 11 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* 12 */ {LCALL, {Addr16}, 3, 4, Branching},
        /* 13 */ {RRC, {A}, 1, 1, Logical},
        /* 14 */ {DEC, {A}, 1, 1, Arithmetic},
        /* 15 */ {DEC, {Direct}, 2, 2, Arithmetic},
        /* 16 */ {DEC, {AtR0}, 1, 1, Arithmetic},
        /* 17 */ {DEC, {AtR1}, 1, 1, Arithmetic},
        /* 18 */ {DEC, {R0}, 1, 1, Arithmetic},
        /* 19 */ {DEC, {R1}, 1, 1, Arithmetic},
        /* 1A */ {DEC, {R2}, 1, 1, Arithmetic},
        /* 1B */ {DEC, {R3}, 1, 1, Arithmetic},
        /* 1C */ {DEC, {R4}, 1, 1, Arithmetic},
        /* 1D */ {DEC, {R5}, 1, 1, Arithmetic},
        /* 1E */ {DEC, {R6}, 1, 1, Arithmetic},
        /* 1F */ {DEC, {R7}, 1, 1, Arithmetic},
        /* 20 */ {JB, {Bit, Rel}, 3, 4, Boolean},
        /* 21 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* 22 */ {RET, {}, 1, 4, Branching},
        /* 23 */ {RL, {A}, 1, 1, Logical},
        /* 24 */ {ADD, {A, Data}, 2, 2, Arithmetic},
        /* 25 */ {ADD, {A, Direct}, 2, 2, Arithmetic},
        /* 26 */ {ADD, {A, AtR0}, 1, 1, Arithmetic},
        /* 27 */ {ADD, {A, AtR1}, 1, 1, Arithmetic},
        /* 28 */ {ADD, {A, R0}, 1, 1, Arithmetic},
        /* 29 */ {ADD, {A, R1}, 1, 1, Arithmetic},
        /* 2A */ {ADD, {A, R2}, 1, 1, Arithmetic},
        /* 2B */ {ADD, {A, R3}, 1, 1, Arithmetic},
        /* 2C */ {ADD, {A, R4}, 1, 1, Arithmetic},
        /* 2D */ {ADD, {A, R5}, 1, 1, Arithmetic},
        /* 2E */ {ADD, {A, R6}, 1, 1, Arithmetic},
        /* 2F */ {ADD, {A, R7}, 1, 1, Arithmetic},
        /* 30 */ {JNB, {Bit, Rel}, 3, 4, Boolean},
        /* 31 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* 32 */ {RETI, {}, 1, 4, Branching},
        /* 33 */ {RLC, {A}, 1, 1, Logical},
        /* 34 */ {ADDC, {A, Data}, 2, 2, Arithmetic},
        /* 35 */ {ADDC, {A, Direct}, 2, 2, Arithmetic},
        /* 36 */ {ADDC, {A, AtR0}, 1, 1, Arithmetic},
        /* 37 */ {ADDC, {A, AtR1}, 1, 1, Arithmetic},
        /* 38 */ {ADDC, {A, R0}, 1, 1, Arithmetic},
        /* 39 */ {ADDC, {A, R1}, 1, 1, Arithmetic},
        /* 3A */ {ADDC, {A, R2}, 1, 1, Arithmetic},
        /* 3B */ {ADDC, {A, R3}, 1, 1, Arithmetic},
        /* 3C */ {ADDC, {A, R4}, 1, 1, Arithmetic},
        /* 3D */ {ADDC, {A, R5}, 1, 1, Arithmetic},
        /* 3E */ {ADDC, {A, R6}, 1, 1, Arithmetic},
        /* 3F */ {ADDC, {A, R7}, 1, 1, Arithmetic},
        /* 40 */ {JC, {Rel}, 2, 3, Boolean},
        /* 41 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* 42 */ {ORL, {Direct, A}, 2, 2, Logical},
        /* 43 */ {ORL, {Direct, Data}, 3, 3, Logical},
        /* 44 */ {ORL, {A, Data}, 2, 2, Logical},
        /* 45 */ {ORL, {A, Direct}, 2, 2, Logical},
        /* 46 */ {ORL, {A, AtR0}, 1, 1, Logical},
        /* 47 */ {ORL, {A, AtR1}, 1, 1, Logical},
        /* 48 */ {ORL, {A, R0}, 1, 1, Logical},
        /* 49 */ {ORL, {A, R1}, 1, 1, Logical},
        /* 4A */ {ORL, {A, R2}, 1, 1, Logical},
        /* 4B */ {ORL, {A, R3}, 1, 1, Logical},
        /* 4C */ {ORL, {A, R4}, 1, 1, Logical},
        /* 4D */ {ORL, {A, R5}, 1, 1, Logical},
        /* 4E */ {ORL, {A, R6}, 1, 1, Logical},
        /* 4F */ {ORL, {A, R7}, 1, 1, Logical},
        /* 50 */ {JNC, {Rel}, 2, 3, Boolean},
        /* 51 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* 52 */ {ANL, {Direct, A}, 2, 2, Logical},
        /* 53 */ {ANL, {Direct, Data}, 3, 3, Logical},
        /* 54 */ {ANL, {A, Data}, 2, 2, Logical},
        /* 55 */ {ANL, {A, Direct}, 2, 2, Logical},
        /* 56 */ {ANL, {A, AtR0}, 1, 1, Logical},
        /* 57 */ {ANL, {A, AtR1}, 1, 1, Logical},
        /* 58 */ {ANL, {A, R0}, 1, 1, Logical},
        /* 59 */ {ANL, {A, R1}, 1, 1, Logical},
        /* 5A */ {ANL, {A, R2}, 1, 1, Logical},
        /* 5B */ {ANL, {A, R3}, 1, 1, Logical},
        /* 5C */ {ANL, {A, R4}, 1, 1, Logical},
        /* 5D */ {ANL, {A, R5}, 1, 1, Logical},
        /* 5E */ {ANL, {A, R6}, 1, 1, Logical},
        /* 5F */ {ANL, {A, R7}, 1, 1, Logical},
        /* 60 */ {JZ, {Rel}, 2, 3, Branching},
        /* 61 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* 62 */ {XRL, {Direct, A}, 2, 2, Logical},
        /* 63 */ {XRL, {Direct, Data}, 3, 3, Logical},
        /* 64 */ {XRL, {A, Data}, 2, 2, Logical},
        /* 65 */ {XRL, {A, Direct}, 2, 2, Logical},
        /* 66 */ {XRL, {A, AtR0}, 1, 1, Logical},
        /* 67 */ {XRL, {A, AtR1}, 1, 1, Logical},
        /* 68 */ {XRL, {A, R0}, 1, 1, Logical},
        /* 69 */ {XRL, {A, R1}, 1, 1, Logical},
        /* 6A */ {XRL, {A, R2}, 1, 1, Logical},
        /* 6B */ {XRL, {A, R3}, 1, 1, Logical},
        /* 6C */ {XRL, {A, R4}, 1, 1, Logical},
        /* 6D */ {XRL, {A, R5}, 1, 1, Logical},
        /* 6E */ {XRL, {A, R6}, 1, 1, Logical},
        /* 6F */ {XRL, {A, R7}, 1, 1, Logical},
        /* 70 */ {JNZ, {Rel}, 2, 3, Branching},
        /* 71 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* 72 */ {ORL, {C, Bit}, 2, 2, Boolean},
        /* 73 */ {JMP, {AtAPlusDPTR}, 1, 3, Branching},
        /* 74 */ {MOV, {A, Data}, 2, 2, DataTransfer},
        /* 75 */ {MOV, {Direct, Data}, 3, 3, DataTransfer},
        /* 76 */ {MOV, {AtR0, Data}, 2, 2, DataTransfer},
        /* 77 */ {MOV, {AtR1, Data}, 2, 2, DataTransfer},
        /* 78 */ {MOV, {R0, Data}, 2, 2, DataTransfer},
        /* 79 */ {MOV, {R1, Data}, 2, 2, DataTransfer},
        /* 7A */ {MOV, {R2, Data}, 2, 2, DataTransfer},
        /* 7B */ {MOV, {R3, Data}, 2, 2, DataTransfer},
        /* 7C */ {MOV, {R4, Data}, 2, 2, DataTransfer},
        /* 7D */ {MOV, {R5, Data}, 2, 2, DataTransfer},
        /* 7E */ {MOV, {R6, Data}, 2, 2, DataTransfer},
        /* 7F */ {MOV, {R7, Data}, 2, 2, DataTransfer},
        /* 80 */ {SJMP, {Rel}, 2, 3, Branching},
        /* 81 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* 82 */ {ANL, {C, Bit}, 2, 2, Boolean},
        /* 83 */ {MOVC, {A, AtAPlusPC}, 1, 3, DataTransfer},
        /* 84 */ {DIV, {AB}, 1, 5, Arithmetic},
        /* 85 */ {MOV, {Direct, Direct}, 3, 3, DataTransfer},
        /* 86 */ {MOV, {Direct, AtR0}, 2, 2, DataTransfer},
        /* 87 */ {MOV, {Direct, AtR1}, 2, 2, DataTransfer},
        /* 88 */ {MOV, {Direct, R0}, 2, 2, DataTransfer},
        /* 89 */ {MOV, {Direct, R1}, 2, 2, DataTransfer},
        /* 8A */ {MOV, {Direct, R2}, 2, 2, DataTransfer},
        /* 8B */ {MOV, {Direct, R3}, 2, 2, DataTransfer},
        /* 8C */ {MOV, {Direct, R4}, 2, 2, DataTransfer},
        /* 8D */ {MOV, {Direct, R5}, 2, 2, DataTransfer},
        /* 8E */ {MOV, {Direct, R6}, 2, 2, DataTransfer},
        /* 8F */ {MOV, {Direct, R7}, 2, 2, DataTransfer},
        /* 90 */ {MOV, {DPTR, Data16}, 3, 3, DataTransfer},
        /* 91 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* 92 */ {MOV, {Bit, C}, 2, 2, Boolean},
        /* 93 */ {MOVC, {A, AtAPlusDPTR}, 1, 3, DataTransfer},
        /* 94 */ {SUBB, {A, Data}, 2, 2, Arithmetic},
        /* 95 */ {SUBB, {A, Direct}, 2, 2, Arithmetic},
        /* 96 */ {SUBB, {A, AtR0}, 1, 1, Arithmetic},
        /* 97 */ {SUBB, {A, AtR1}, 1, 1, Arithmetic},
        /* 98 */ {SUBB, {A, R0}, 1, 1, Arithmetic},
        /* 99 */ {SUBB, {A, R1}, 1, 1, Arithmetic},
        /* 9A */ {SUBB, {A, R2}, 1, 1, Arithmetic},
        /* 9B */ {SUBB, {A, R3}, 1, 1, Arithmetic},
        /* 9C */ {SUBB, {A, R4}, 1, 1, Arithmetic},
        /* 9D */ {SUBB, {A, R5}, 1, 1, Arithmetic},
        /* 9E */ {SUBB, {A, R6}, 1, 1, Arithmetic},
        /* 9F */ {SUBB, {A, R7}, 1, 1, Arithmetic},
        /* A0 */ {ORL, {C, NotBit}, 2, 2, Boolean},
        /* A1 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* A2 */ {MOV, {C, Bit}, 2, 2, Boolean},
        /* A3 */ {INC, {DPTR}, 1, 3, Arithmetic},
        /* A4 */ {MUL, {AB}, 1, 5, Arithmetic},
        /* A5 */ {DB, {}, 1, 1, Reserved},
        /* A6 */ {MOV, {AtR0, Direct}, 2, 2, DataTransfer},
        /* A7 */ {MOV, {AtR1, Direct}, 2, 2, DataTransfer},
        /* A8 */ {MOV, {R0, Direct}, 2, 2, DataTransfer},
        /* A9 */ {MOV, {R1, Direct}, 2, 2, DataTransfer},
        /* AA */ {MOV, {R2, Direct}, 2, 2, DataTransfer},
        /* AB */ {MOV, {R3, Direct}, 2, 2, DataTransfer},
        /* AC */ {MOV, {R4, Direct}, 2, 2, DataTransfer},
        /* AD */ {MOV, {R5, Direct}, 2, 2, DataTransfer},
        /* AE */ {MOV, {R6, Direct}, 2, 2, DataTransfer},
        /* AF */ {MOV, {R7, Direct}, 2, 2, DataTransfer},
        /* B0 */ {ANL, {C, NotBit}, 2, 2, Boolean},
        /* B1 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* B2 */ {CPL, {Bit}, 2, 2, Boolean},
        /* B3 */ {CPL, {C}, 1, 1, Boolean},
        /* B4 */ {CJNE, {A, Data, Rel}, 3, 4, Branching},
        /* B5 */ {CJNE, {A, Direct, Rel}, 3, 4, Branching},
        /* B6 */ {CJNE, {AtR0, Data, Rel}, 3, 4, Branching},
        /* B7 */ {CJNE, {AtR1, Data, Rel}, 3, 4, Branching},
        /* B8 */ {CJNE, {R0, Data, Rel}, 3, 4, Branching},
        /* B9 */ {CJNE, {R1, Data, Rel}, 3, 4, Branching},
        /* BA */ {CJNE, {R2, Data, Rel}, 3, 4, Branching},
        /* BB */ {CJNE, {R3, Data, Rel}, 3, 4, Branching},
        /* BC */ {CJNE, {R4, Data, Rel}, 3, 4, Branching},
        /* BD */ {CJNE, {R5, Data, Rel}, 3, 4, Branching},
        /* BE */ {CJNE, {R6, Data, Rel}, 3, 4, Branching},
        /* BF */ {CJNE, {R7, Data, Rel}, 3, 4, Branching},
        /* C0 */ {PUSH, {Direct}, 2, 2, DataTransfer},
        /* C1 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* C2 */ {CLR, {Bit}, 2, 2, Boolean},
        /* C3 */ {CLR, {C}, 1, 1, Boolean},
        /* C4 */ {SWAP, {A}, 1, 1, Logical},
        /* C5 */ {XCH, {A, Direct}, 2, 2, DataTransfer},
        /* C6 */ {XCH, {A, AtR0}, 1, 1, DataTransfer},
        /* C7 */ {XCH, {A, AtR1}, 1, 1, DataTransfer},
        /* C8 */ {XCH, {A, R0}, 1, 1, DataTransfer},
        /* C9 */ {XCH, {A, R1}, 1, 1, DataTransfer},
        /* CA */ {XCH, {A, R2}, 1, 1, DataTransfer},
        /* CB */ {XCH, {A, R3}, 1, 1, DataTransfer},
        /* CC */ {XCH, {A, R4}, 1, 1, DataTransfer},
        /* CD */ {XCH, {A, R5}, 1, 1, DataTransfer},
        /* CE */ {XCH, {A, R6}, 1, 1, DataTransfer},
        /* CF */ {XCH, {A, R7}, 1, 1, DataTransfer},
        /* D0 */ {POP, {Direct}, 2, 2, DataTransfer},
        /* D1 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* D2 */ {SETB, {Bit}, 2, 2, Boolean},
        /* D3 */ {SETB, {C}, 1, 1, Boolean},
        /* D4 */ {DA, {A}, 1, 1, Arithmetic},
        /* D5 */ {DJNZ, {Direct, Rel}, 3, 4, Branching},
        /* D6 */ {XCHD, {A, AtR0}, 1, 1, DataTransfer},
        /* D7 */ {XCHD, {A, AtR1}, 1, 1, DataTransfer},
        /* D8 */ {DJNZ, {R0, Rel}, 2, 3, Branching},
        /* D9 */ {DJNZ, {R1, Rel}, 2, 3, Branching},
        /* DA */ {DJNZ, {R2, Rel}, 2, 3, Branching},
        /* DB */ {DJNZ, {R3, Rel}, 2, 3, Branching},
        /* DC */ {DJNZ, {R4, Rel}, 2, 3, Branching},
        /* DD */ {DJNZ, {R5, Rel}, 2, 3, Branching},
        /* DE */ {DJNZ, {R6, Rel}, 2, 3, Branching},
        /* DF */ {DJNZ, {R7, Rel}, 2, 3, Branching},
        /* E0 */ {MOVX, {A, AtDPTR}, 1, 2, DataTransfer},
        /* E1 */ {AJMP, {Addr11}, 2, 3, Branching},
        /* E2 */ {MOVX, {A, AtR0}, 1, 2, DataTransfer},
        /* E3 */ {MOVX, {A, AtR1}, 1, 2, DataTransfer},
        /* E4 */ {CLR, {A}, 1, 1, Logical},
        /* E5 */ {MOV, {A, Direct}, 2, 2, DataTransfer},
        /* E6 */ {MOV, {A, AtR0}, 1, 1, DataTransfer},
        /* E7 */ {MOV, {A, AtR1}, 1, 1, DataTransfer},
        /* E8 */ {MOV, {A, R0}, 1, 1, DataTransfer},
        /* E9 */ {MOV, {A, R1}, 1, 1, DataTransfer},
        /* EA */ {MOV, {A, R2}, 1, 1, DataTransfer},
        /* EB */ {MOV, {A, R3}, 1, 1, DataTransfer},
        /* EC */ {MOV, {A, R4}, 1, 1, DataTransfer},
        /* ED */ {MOV, {A, R5}, 1, 1, DataTransfer},
        /* EE */ {MOV, {A, R6}, 1, 1, DataTransfer},
        /* EF */ {MOV, {A, R7}, 1, 1, DataTransfer},
        /* F0 */ {MOVX, {AtDPTR, A}, 1, 2, DataTransfer},
        /* F1 */ {ACALL, {Addr11}, 2, 3, Branching},
        /* F2 */ {MOVX, {AtR0, A}, 1, 2, DataTransfer},
        /* F3 */ {MOVX, {AtR1, A}, 1, 2, DataTransfer},
        /* F4 */ {CPL, {A}, 1, 1, Logical},
        /* F5 */ {MOV, {Direct, A}, 2, 2, DataTransfer},
        /* F6 */ {MOV, {AtR0, A}, 1, 1, DataTransfer},
        /* F7 */ {MOV, {AtR1, A}, 1, 1, DataTransfer},
        /* F8 */ {MOV, {R0, A}, 1, 1, DataTransfer},
        /* F9 */ {MOV, {R1, A}, 1, 1, DataTransfer},
        /* FA */ {MOV, {R2, A}, 1, 1, DataTransfer},
        /* FB */ {MOV, {R3, A}, 1, 1, DataTransfer},
        /* FC */ {MOV, {R4, A}, 1, 1, DataTransfer},
        /* FD */ {MOV, {R5, A}, 1, 1, DataTransfer},
        /* FE */ {MOV, {R6, A}, 1, 1, DataTransfer},
        /* FF */ {MOV, {R7, A}, 1, 1, DataTransfer},
    }};
}();

constexpr std::string_view MnemonicName(Mnemonic m) {
    constexpr std::string_view kNames[] = {
        "ACALL", "ADD",  "ADDC", "AJMP",  "ANL",  "CJNE", "CLR",  "CPL",  "DA",
        "DEC",   "DIV",  "DJNZ", "INC",   "JB",   "JBC",  "JC",   "JMP",  "JNB",
        "JNC",   "JNZ",  "JZ",   "LCALL", "LJMP", "MOV",  "MOVC", "MOVX", "MUL",
        "NOP",   "ORL",  "POP",  "PUSH",  "RET",  "RETI", "RL",   "RLC",  "RR",
        "RRC",   "SETB", "SJMP", "SUBB",  "SWAP", "XCH",  "XCHD", "XRL",  "DB"};
    return kNames[static_cast<unsigned>(m)];
}

// The operand as the reference's table writes it: "A", "@R0", "direct", "#data".
constexpr std::string_view OperandName(Operand o) {
    constexpr std::string_view kNames[] = {
        "",       "A",   "AB",   "C",     "DPTR",    "R0",  "R1",     "R2",      "R3",
        "R4",     "R5",  "R6",   "R7",    "@R0",     "@R1", "@DPTR",  "@A+DPTR", "@A+PC",
        "direct", "bit", "/bit", "#data", "#data16", "rel", "addr11", "addr16"};
    return kNames[static_cast<unsigned>(o)];
}

// Whether the row reads as text, e.g. "MOV A,#data" or "INC @R0".
constexpr bool Reads(const Opcode& row, std::string_view text) {
    const std::string_view name = MnemonicName(row.mnemonic);
    if (text.substr(0, name.size()) != name) {
        return false;
    }
    text.remove_prefix(name.size());
    for (size_t i = 0; i < row.operands.size() && row.operands[i] != Operand::None; ++i) {
        const std::string_view separator = i == 0 ? " " : ",";
        const std::string_view operand = OperandName(row.operands[i]);
        if (text.substr(0, 1) != separator || text.substr(1, operand.size()) != operand) {
            return false;
        }
        text.remove_prefix(1 + operand.size());
    }
    return text.empty();
}

// The opcode whose row reads as text, for case labels: a text that no row reads
// does not compile, nor one that several rows read (AJMP, ACALL: give n, which
// of them in opcode order, from 0).
consteval uint8_t Op(std::string_view text, unsigned n) {
    for (unsigned op = 0; op < kOpcodes.size(); ++op) {
        if (Reads(kOpcodes[op], text) && n-- == 0) {
            return static_cast<uint8_t>(op);
        }
    }
    throw "no opcode reads so";
}

consteval uint8_t Op(std::string_view text) {
    unsigned rows = 0;
    for (const Opcode& row : kOpcodes) {
        rows += Reads(row, text) ? 1 : 0;
    }
    if (rows != 1) {
        throw "no opcode or several read so";
    }
    return Op(text, 0);
}

}  // namespace fx2
