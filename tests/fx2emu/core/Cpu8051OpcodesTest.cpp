#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Cpu8051Disassembly.h"
#include "Cpu8051Opcodes.h"
#include "Cpu8051Standalone.h"

// The opcode table against the FX2 technical reference's instruction set table,
// and the core and the disassembler against the table.
namespace fx2 {
namespace {

struct Reference {
    const char* instruction;  // as the reference writes it, Rn and @Ri for the register forms
    unsigned bytes;
    unsigned cycles;  // MOVX: without the CKCON stretch
    Family family;
};

// Transcribed from the reference's table, family by family, in its order.
const Reference kReference[] = {
    {"ADD A,Rn", 1, 1, Family::Arithmetic},
    {"ADD A,direct", 2, 2, Family::Arithmetic},
    {"ADD A,@Ri", 1, 1, Family::Arithmetic},
    {"ADD A,#data", 2, 2, Family::Arithmetic},
    {"ADDC A,Rn", 1, 1, Family::Arithmetic},
    {"ADDC A,direct", 2, 2, Family::Arithmetic},
    {"ADDC A,@Ri", 1, 1, Family::Arithmetic},
    {"ADDC A,#data", 2, 2, Family::Arithmetic},
    {"SUBB A,Rn", 1, 1, Family::Arithmetic},
    {"SUBB A,direct", 2, 2, Family::Arithmetic},
    {"SUBB A,@Ri", 1, 1, Family::Arithmetic},
    {"SUBB A,#data", 2, 2, Family::Arithmetic},
    {"INC A", 1, 1, Family::Arithmetic},
    {"INC Rn", 1, 1, Family::Arithmetic},
    {"INC direct", 2, 2, Family::Arithmetic},
    {"INC @Ri", 1, 1, Family::Arithmetic},
    {"DEC A", 1, 1, Family::Arithmetic},
    {"DEC Rn", 1, 1, Family::Arithmetic},
    {"DEC direct", 2, 2, Family::Arithmetic},
    {"DEC @Ri", 1, 1, Family::Arithmetic},
    {"INC DPTR", 1, 3, Family::Arithmetic},
    {"MUL AB", 1, 5, Family::Arithmetic},
    {"DIV AB", 1, 5, Family::Arithmetic},
    {"DA A", 1, 1, Family::Arithmetic},

    {"ANL A,Rn", 1, 1, Family::Logical},
    {"ANL A,direct", 2, 2, Family::Logical},
    {"ANL A,@Ri", 1, 1, Family::Logical},
    {"ANL A,#data", 2, 2, Family::Logical},
    {"ANL direct,A", 2, 2, Family::Logical},
    {"ANL direct,#data", 3, 3, Family::Logical},
    {"ORL A,Rn", 1, 1, Family::Logical},
    {"ORL A,direct", 2, 2, Family::Logical},
    {"ORL A,@Ri", 1, 1, Family::Logical},
    {"ORL A,#data", 2, 2, Family::Logical},
    {"ORL direct,A", 2, 2, Family::Logical},
    {"ORL direct,#data", 3, 3, Family::Logical},
    {"XRL A,Rn", 1, 1, Family::Logical},
    {"XRL A,direct", 2, 2, Family::Logical},
    {"XRL A,@Ri", 1, 1, Family::Logical},
    {"XRL A,#data", 2, 2, Family::Logical},
    {"XRL direct,A", 2, 2, Family::Logical},
    {"XRL direct,#data", 3, 3, Family::Logical},
    {"CLR A", 1, 1, Family::Logical},
    {"CPL A", 1, 1, Family::Logical},
    {"RL A", 1, 1, Family::Logical},
    {"RLC A", 1, 1, Family::Logical},
    {"RR A", 1, 1, Family::Logical},
    {"RRC A", 1, 1, Family::Logical},
    {"SWAP A", 1, 1, Family::Logical},

    {"MOV A,Rn", 1, 1, Family::DataTransfer},
    {"MOV A,direct", 2, 2, Family::DataTransfer},
    {"MOV A,@Ri", 1, 1, Family::DataTransfer},
    {"MOV A,#data", 2, 2, Family::DataTransfer},
    {"MOV Rn,A", 1, 1, Family::DataTransfer},
    {"MOV Rn,direct", 2, 2, Family::DataTransfer},
    {"MOV Rn,#data", 2, 2, Family::DataTransfer},
    {"MOV direct,A", 2, 2, Family::DataTransfer},
    {"MOV direct,Rn", 2, 2, Family::DataTransfer},
    {"MOV direct,direct", 3, 3, Family::DataTransfer},
    {"MOV direct,@Ri", 2, 2, Family::DataTransfer},
    {"MOV direct,#data", 3, 3, Family::DataTransfer},
    {"MOV @Ri,A", 1, 1, Family::DataTransfer},
    {"MOV @Ri,direct", 2, 2, Family::DataTransfer},
    {"MOV @Ri,#data", 2, 2, Family::DataTransfer},
    {"MOV DPTR,#data16", 3, 3, Family::DataTransfer},
    {"MOVC A,@A+DPTR", 1, 3, Family::DataTransfer},
    {"MOVC A,@A+PC", 1, 3, Family::DataTransfer},
    {"MOVX A,@Ri", 1, 2, Family::DataTransfer},
    {"MOVX A,@DPTR", 1, 2, Family::DataTransfer},
    {"MOVX @Ri,A", 1, 2, Family::DataTransfer},
    {"MOVX @DPTR,A", 1, 2, Family::DataTransfer},
    {"PUSH direct", 2, 2, Family::DataTransfer},
    {"POP direct", 2, 2, Family::DataTransfer},
    {"XCH A,Rn", 1, 1, Family::DataTransfer},
    {"XCH A,direct", 2, 2, Family::DataTransfer},
    {"XCH A,@Ri", 1, 1, Family::DataTransfer},
    {"XCHD A,@Ri", 1, 1, Family::DataTransfer},

    {"CLR C", 1, 1, Family::Boolean},
    {"CLR bit", 2, 2, Family::Boolean},
    {"SETB C", 1, 1, Family::Boolean},
    {"SETB bit", 2, 2, Family::Boolean},
    {"CPL C", 1, 1, Family::Boolean},
    {"CPL bit", 2, 2, Family::Boolean},
    {"ANL C,bit", 2, 2, Family::Boolean},
    {"ANL C,/bit", 2, 2, Family::Boolean},
    {"ORL C,bit", 2, 2, Family::Boolean},
    {"ORL C,/bit", 2, 2, Family::Boolean},
    {"MOV C,bit", 2, 2, Family::Boolean},
    {"MOV bit,C", 2, 2, Family::Boolean},
    {"JC rel", 2, 3, Family::Boolean},
    {"JNC rel", 2, 3, Family::Boolean},
    {"JB bit,rel", 3, 4, Family::Boolean},
    {"JNB bit,rel", 3, 4, Family::Boolean},
    {"JBC bit,rel", 3, 4, Family::Boolean},

    {"ACALL addr11", 2, 3, Family::Branching},
    {"LCALL addr16", 3, 4, Family::Branching},
    {"RET", 1, 4, Family::Branching},
    {"RETI", 1, 4, Family::Branching},
    {"AJMP addr11", 2, 3, Family::Branching},
    {"LJMP addr16", 3, 4, Family::Branching},
    {"SJMP rel", 2, 3, Family::Branching},
    {"JMP @A+DPTR", 1, 3, Family::Branching},
    {"JZ rel", 2, 3, Family::Branching},
    {"JNZ rel", 2, 3, Family::Branching},
    {"CJNE A,direct,rel", 3, 4, Family::Branching},
    {"CJNE A,#data,rel", 3, 4, Family::Branching},
    {"CJNE Rn,#data,rel", 3, 4, Family::Branching},
    {"CJNE @Ri,#data,rel", 3, 4, Family::Branching},
    {"DJNZ Rn,rel", 2, 3, Family::Branching},
    {"DJNZ direct,rel", 3, 4, Family::Branching},
    {"NOP", 1, 1, Family::Branching},
};

// The table's text with the register forms as the reference groups them.
std::string Generic(const Opcode& row) {
    std::string text = Pattern(row);
    for (size_t at = 0; (at = text.find('R', at)) != std::string::npos; ++at) {
        if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '7' &&
            (at + 2 == text.size() || text[at + 2] == ',')) {
            text[at + 1] = at > 0 && text[at - 1] == '@' ? 'i' : 'n';
        }
    }
    return text;
}

TEST(OpcodeTable, EveryOpcodeIsTheReferencesInstructionWithItsLengthAndCycles) {
    std::map<std::string, std::vector<unsigned>> opcodesOf;
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0xA5) {
            continue;
        }
        opcodesOf[Generic(kOpcodes[op])].push_back(op);
    }
    for (const Reference& ref : kReference) {
        SCOPED_TRACE(ref.instruction);
        const auto found = opcodesOf.find(ref.instruction);
        ASSERT_NE(found, opcodesOf.end()) << "no opcode is this instruction";
        const std::string text = ref.instruction;
        const size_t forms = text.find("Rn") != std::string::npos       ? 8
                             : text.find("@Ri") != std::string::npos    ? 2
                             : text.find("addr11") != std::string::npos ? 8
                                                                        : 1;
        EXPECT_EQ(found->second.size(), forms);
        for (const unsigned op : found->second) {
            EXPECT_EQ(kOpcodes[op].length, ref.bytes) << "opcode " << op;
            EXPECT_EQ(kOpcodes[op].cycles, ref.cycles) << "opcode " << op;
            EXPECT_EQ(kOpcodes[op].family, ref.family) << "opcode " << op;
        }
        opcodesOf.erase(found);
    }
    for (const auto& [text, ops] : opcodesOf) {
        ADD_FAILURE() << text << " is not in the reference";
    }
}

TEST(OpcodeTable, TheReservedOpcodeIsNoInstruction) {
    EXPECT_EQ(kOpcodes[0xA5].mnemonic, Mnemonic::DB);
    EXPECT_EQ(kOpcodes[0xA5].family, Family::Reserved);
    EXPECT_EQ(Op("DB"), 0xA5);
}

// Every instruction that does not jump away leaves PC on the next one, having
// taken its bytes; the length the trace and the code RAM check use is the core's.
TEST(OpcodeTable, TheCoreTakesEachInstructionsLength) {
    constexpr uint16_t kAt = 0x0100;
    for (unsigned op = 0; op < 256; ++op) {
        const Opcode& row = kOpcodes[op];
        const Operand first = row.operands[0];
        if (row.mnemonic == Mnemonic::DB || first == Operand::Addr11 || first == Operand::Addr16 ||
            row.mnemonic == Mnemonic::JMP || row.mnemonic == Mnemonic::RET ||
            row.mnemonic == Mnemonic::RETI) {
            continue;
        }
        Cpu8051Standalone board;
        // Operand bytes 0: relative jumps land on the next instruction either way.
        board.Ram()[0] = 0x02;  // LJMP 0x0100
        board.Ram()[1] = kAt >> 8;
        board.Ram()[2] = kAt & 0xFF;
        board.Ram()[kAt] = static_cast<uint8_t>(op);
        board.Cpu().Reset();
        board.Cpu().Run({.instructions = 2, .stopAt = {}});
        EXPECT_EQ(board.Cpu().Pc(), kAt + row.length) << Pattern(row);
        EXPECT_EQ(board.Cpu().Fault(), "") << Pattern(row);
    }
}

struct Listing {
    const char* name;
    uint16_t pc;
    std::vector<uint8_t> code;
    const char* text;
};

void PrintTo(const Listing& l, std::ostream* os) {
    *os << l.name;
}

class Disassembly : public testing::TestWithParam<Listing> {};

TEST_P(Disassembly, ShowsTheInstructionWithItsOperands) {
    EXPECT_EQ(Disassemble(GetParam().pc, GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Fx2, Disassembly,
    testing::Values(
        Listing{"immediate", 0, {0x74, 0x12}, "MOV A,#0x12"},
        Listing{"long_jump", 0, {0x02, 0x01, 0x23}, "LJMP 0x0123"},
        Listing{"relative_forward", 0x0030, {0x80, 0x0E}, "SJMP 0x0040"},
        Listing{"relative_backward", 0x0040, {0x80, 0xFE}, "SJMP 0x0040"},
        Listing{"relative_wraps", 0x0000, {0x80, 0x80}, "SJMP 0xFF82"},
        // The page is the next instruction's: 0x07FF + 2 is in page 0x0800.
        Listing{"absolute_in_next_page", 0x07FF, {0xF1, 0x23}, "ACALL 0x0F23"},
        Listing{"register", 0, {0xEB}, "MOV A,R3"}, Listing{"indirect", 0, {0xF7}, "MOV @R1,A"},
        Listing{"direct_to_direct_source_first", 0, {0x85, 0x30, 0x81}, "MOV 0x81,0x30"},
        Listing{"word", 0, {0x90, 0xE6, 0x00}, "MOV DPTR,#0xE600"},
        Listing{"compare_and_jump", 0x0100, {0xB7, 0x05, 0xFD}, "CJNE @R1,#0x05,0x0100"},
        Listing{"complement_bit", 0, {0xB0, 0xD7}, "ANL C,/0xD7"},
        Listing{"bit_jump", 0, {0x10, 0x8D, 0x00}, "JBC 0x8D,0x0003"},
        Listing{"code_relative", 0, {0x83}, "MOVC A,@A+PC"},
        Listing{"reserved", 0, {0xA5}, "DB 0xA5"}, Listing{"cut_off", 0, {0x12, 0x00}, ""},
        Listing{"nothing", 0, {}, ""}),
    [](const testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fx2
