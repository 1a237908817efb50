#include "MinimalInterpreter.h"

namespace fx2bench {

MinimalRun RunMinimal(const uint8_t* code, uint64_t instructions) {
    const void* targets[256];
    for (const void*& target : targets) {
        target = &&unknown;
    }
    targets[0x00] = &&nop;
    targets[0x80] = &&sjmp;
    for (unsigned n = 0; n < 8; ++n) {
        targets[0x78 + n] = &&mov_rn_data;
        targets[0xD8 + n] = &&djnz_rn;
    }
    uint8_t iram[256] = {};
    const uint8_t psw = 0;
    uint32_t pc = 0;
    unsigned op = 0;
    uint64_t left = instructions;
    MinimalRun run;
    const auto reg = [&iram, psw](unsigned op) -> uint8_t& {
        return iram[(psw & 0x18) + (op & 7)];
    };
    const auto jump = [&pc, code](uint32_t at) {
        pc = (at + 1 + static_cast<int8_t>(code[at])) & 0x3FFF;
    };

#define NEXT(n)        \
    run.cycles += (n); \
    if (--left == 0) { \
        goto done;     \
    }                  \
    op = code[pc];     \
    goto* targets[op]

    if (left == 0) {
        goto done;
    }
    op = code[pc];
    goto* targets[op];
nop:
    ++pc;
    NEXT(1);
mov_rn_data:
    reg(op) = code[pc + 1];
    pc += 2;
    NEXT(2);
djnz_rn:
    if (--reg(op) != 0) {
        jump(pc + 1);
    } else {
        pc += 2;
    }
    NEXT(3);
sjmp:
    jump(pc + 1);
    NEXT(3);
unknown:
    run.known = false;
done:
    run.pc = static_cast<uint16_t>(pc);
    return run;
#undef NEXT
}

}  // namespace fx2bench
