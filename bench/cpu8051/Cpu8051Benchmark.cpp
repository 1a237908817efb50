#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Cpu8051Opcodes.h"
#include "Cpu8051Standalone.h"

// Emulated instructions per second on three programs that end in SJMP $, and
// how many seconds of a 48 MHz FX2 one wall second emulates. The s51 cases
// run the same code (with fewer repetitions) in s51 and report its rate from
// its own instruction count, less the time it takes to start. The family cases
// run every instruction of one of the opcode table's families in turn.
namespace {

struct Program {
    std::vector<uint8_t> code;  // byte 1 is the repetition count
    uint16_t halt;
};

// Three nested DJNZ loops around a NOP.
const Program kDelay{
    {0x7D, 0, 0x7E, 0x00, 0x7F, 0x00, 0x00, 0xDF, 0xFD, 0xDE, 0xF9, 0xDD, 0xF5, 0x80, 0xFE},
    0x000D};
// CRC-16 (polynomial 0x1021), bit by bit, over XDATA 0x1000-0x1FFF.
const Program kCrc{
    {0x7D, 0,    0x90, 0x10, 0x00, 0x7A, 0x00, 0x7B, 0x00, 0x7E, 0x10, 0x7F, 0x00, 0xE0, 0x6B, 0xFB,
     0x7C, 0x08, 0xC3, 0xEA, 0x33, 0xFA, 0xEB, 0x33, 0xFB, 0x50, 0x08, 0xEA, 0x64, 0x21, 0xFA, 0xEB,
     0x64, 0x10, 0xFB, 0xDC, 0xED, 0xA3, 0xDF, 0xE5, 0xDE, 0xE1, 0xDD, 0xD6, 0x80, 0xFE},
    0x002C};
// 4 KB from 0x0400 to 0x2000, DPTR0 reading and DPTR1 writing, DPS toggled.
const Program kCopy{{0x7D, 0,    0x75, 0x86, 0x01, 0x90, 0x20, 0x00, 0x75, 0x86, 0x00, 0x90,
                     0x04, 0x00, 0x7E, 0x10, 0x7F, 0x00, 0xE0, 0xA3, 0x05, 0x86, 0xF0, 0xA3,
                     0x15, 0x86, 0xDF, 0xF6, 0xDE, 0xF2, 0xDD, 0xE2, 0x80, 0xFE},
                    0x0020};

void RunCore(benchmark::State& state, const Program& program, uint8_t repeat) {
    fx2::Cpu8051Standalone board;
    std::copy(program.code.begin(), program.code.end(), board.Ram().begin());
    board.Ram()[1] = repeat;
    fx2::Cpu8051& cpu = board.Cpu();
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        cpu.Reset();
        if (cpu.Run(
                {.instructions = ~uint64_t{0}, .cycles = ~uint64_t{0}, .stopAt = program.halt}) !=
            fx2::StopReason::StopAddress) {
            state.SkipWithError("the program did not reach its end");
            return;
        }
        instructions += cpu.Instructions();
        cycles += cpu.Cycles();
    }
    state.counters["instr/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    // Four clocks per cycle at 48 MHz.
    state.counters["fx2_48MHz_s/s"] =
        benchmark::Counter(static_cast<double>(cycles) * 4 / 48e6, benchmark::Counter::kIsRate);
}

// Every instruction of the family that stays on the line, in opcode order,
// with operands that keep it there: relative jumps of 0, direct address 0x30,
// bit 0, DPTR in the scratch RAM. Repeated over 4 KB from 0x0100, then LJMP back.
std::vector<uint8_t> FamilyLine(fx2::Family family) {
    std::vector<uint8_t> line;
    for (unsigned op = 0; op < fx2::kOpcodes.size(); ++op) {
        const fx2::Opcode& row = fx2::kOpcodes[op];
        const fx2::Operand first = row.operands[0];
        if (row.family != family || first == fx2::Operand::Addr11 ||
            first == fx2::Operand::Addr16 || row.mnemonic == fx2::Mnemonic::JMP ||
            row.mnemonic == fx2::Mnemonic::RET || row.mnemonic == fx2::Mnemonic::RETI) {
            continue;
        }
        line.push_back(static_cast<uint8_t>(op));
        for (const fx2::Operand operand : row.operands) {
            switch (operand) {
                case fx2::Operand::Direct:
                    line.push_back(0x30);
                    break;
                case fx2::Operand::Data:
                    line.push_back(0x01);
                    break;
                case fx2::Operand::Data16:
                    line.insert(line.end(), {0xE0, 0x00});
                    break;
                case fx2::Operand::Bit:
                case fx2::Operand::NotBit:
                case fx2::Operand::Rel:
                    line.push_back(0x00);
                    break;
                default:
                    break;
            }
        }
    }
    return line;
}

void RunFamily(benchmark::State& state, fx2::Family family) {
    constexpr uint16_t kStart = 0x0100;
    fx2::Cpu8051Standalone board;
    const std::vector<uint8_t> line = FamilyLine(family);
    uint16_t at = kStart;
    while (at + line.size() + 3 <= kStart + 0x1000) {
        std::copy(line.begin(), line.end(), board.Ram().begin() + at);
        at = static_cast<uint16_t>(at + line.size());
    }
    const uint8_t back[] = {0x02, kStart >> 8, kStart & 0xFF};  // LJMP kStart
    std::copy(std::begin(back), std::end(back), board.Ram().begin() + at);
    fx2::Cpu8051& cpu = board.Cpu();
    uint64_t instructions = 0;
    for (auto _ : state) {
        // MOVX @Ri writes the first page: the reset vector goes back in each time.
        std::copy(std::begin(back), std::end(back), board.Ram().begin());
        cpu.Reset();
        if (cpu.Run({.instructions = 5'000'000, .stopAt = {}}) !=
            fx2::StopReason::InstructionLimit) {
            state.SkipWithError(cpu.Fault().c_str());
            return;
        }
        instructions += cpu.Instructions();
    }
    state.counters["instr/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

// Seconds s51 needs for the program, and the instructions it counted.
bool RunS51(const Program& program, uint8_t repeat, double* seconds, uint64_t* instructions) {
    char dir[] = "/tmp/quorvel-s51-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        return false;
    }
    const std::string base = dir;
    {
        std::ofstream cmd(base + "/commands");
        cmd << "set memory rom 0";
        for (size_t i = 0; i < program.code.size(); ++i) {
            cmd << ' ' << unsigned{i == 1 ? repeat : program.code[i]};
        }
        cmd << "\nrun 0 " << program.halt << "\nstate\nquit\n";
    }
    const std::string command =
        "/usr/bin/s51 -t DS320 -q -C " + base + "/commands </dev/null >" + base + "/output 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream out(base + "/output");
    std::string line;
    bool found = false;
    while (std::getline(out, line)) {
        unsigned long long n = 0;
        if (std::sscanf(line.c_str(), "Inst= %llu", &n) == 1) {
            *instructions = n;
            found = true;
        }
    }
    std::system(("rm -rf " + base).c_str());
    return status == 0 && found;
}

void RunInS51(benchmark::State& state, const Program& program, uint8_t repeat) {
    if (access("/usr/bin/s51", X_OK) != 0) {
        state.SkipWithError("s51 is not installed");
        return;
    }
    double startup = 0;
    uint64_t ignored = 0;
    const Program idle{{0x00, 0x00, 0x80, 0xFE}, 0x0002};
    double seconds = 0;
    uint64_t instructions = 0;
    for (auto _ : state) {
        if (!RunS51(idle, 0, &startup, &ignored) ||
            !RunS51(program, repeat, &seconds, &instructions)) {
            state.SkipWithError("s51 failed");
            return;
        }
        state.SetIterationTime(seconds - startup);
    }
    state.counters["instr/s"] = static_cast<double>(instructions) / (seconds - startup);
}

// Repetitions: the core runs 10-20 million instructions per pass, s51 a tenth.
BENCHMARK_CAPTURE(RunCore, delay_loop, kDelay, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunInS51, delay_loop, kDelay, 10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunCore, crc16, kCrc, 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunInS51, crc16, kCrc, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunCore, dual_dptr_copy, kCopy, 250)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunInS51, dual_dptr_copy, kCopy, 25)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(RunFamily, arithmetic, fx2::Family::Arithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFamily, logical, fx2::Family::Logical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFamily, data_transfer, fx2::Family::DataTransfer)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFamily, boolean, fx2::Family::Boolean)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFamily, branching, fx2::Family::Branching)->Unit(benchmark::kMillisecond);

}  // namespace
