#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Cpu8051Opcodes.h"
#include "Cpu8051Standalone.h"
#include "FirmwareDownload.h"
#include "MinimalInterpreter.h"

// Emulated instructions per CPU second on four programs that end in SJMP $,
// and how many seconds of a 48 MHz FX2 one second emulates. The s51 cases run
// the same code (the hand-written loops with fewer repetitions) in s51 and
// report its rate from its own instruction count over its CPU time, less what
// it takes to start. The yardstick runs the delay loop; the family cases run every
// instruction of one of the opcode table's families in turn.
namespace {

bool NothingToCheck(fx2::Cpu8051Standalone&) {
    return true;
}

struct Program {
    Program(std::vector<uint8_t> code, uint16_t halt, bool repeated = true,
            std::function<bool(fx2::Cpu8051Standalone&)> check = NothingToCheck)
        : code(std::move(code)), halt(halt), repeated(repeated), check(std::move(check)) {}

    std::vector<uint8_t> code;
    uint16_t halt;
    bool repeated;  // byte 1 is the repetition count
    // Whether the program left the results it should have.
    std::function<bool(fx2::Cpu8051Standalone&)> check;
    std::string missing;  // why there is no code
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

// workload.c, built by sdcc: what it leaves at 0x3F00 and where it halts.
constexpr uint16_t kWorkloadHalt = 0x0FFE;
constexpr uint16_t kWorkloadResults = 0x3F00;

uint32_t Le32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The C program's results as the host computes them: the CRC-32 of its
// pseudo-random 8 KB, its sum of quotients and remainders, and sorted.
bool WorkloadResultsRight(fx2::Cpu8051Standalone& board) {
    uint16_t seed = 1;
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned i = 0; i < 0x2000; ++i) {
        seed = static_cast<uint16_t>(seed * 25173u + 13849u);
        crc ^= seed >> 8;
        for (unsigned bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    uint32_t sum = 0;
    uint32_t x = 123456789;
    for (uint32_t i = 1; i <= 300; ++i) {
        x = x * 1103515245u + 12345u;
        sum += x / ((i * 7 + 3) & 0xFFFF) + x % 1000;
    }
    const uint8_t* results = board.Ram().data() + kWorkloadResults;
    return Le32(results) == ~crc && Le32(results + 4) == sum && results[8] == 1;
}

Program Workload() {
    Program program{{}, kWorkloadHalt, false, WorkloadResultsRight};
    const std::string path = BENCH_CPU8051_WORKLOAD;
    std::vector<quorvel::FirmwareRecord> records;
    if (path.empty() || !quorvel::ConvertHexImage(quorvel::ReadWholeFile(path), records)) {
        program.missing = "workload.c was not built (sdcc missing?)";
        return program;
    }
    for (const quorvel::FirmwareRecord& r : records) {
        if (program.code.size() < r.address + r.data.size()) {
            program.code.resize(r.address + r.data.size());
        }
        std::copy(r.data.begin(), r.data.end(), program.code.begin() + r.address);
    }
    return program;
}

const Program kWorkload = Workload();

// The program's length in instructions, from one run to its stop address; the
// timed runs then take that many, so that no stop address is looked for.
uint64_t InstructionsToHalt(fx2::Cpu8051Standalone& board, const Program& program) {
    fx2::Cpu8051& cpu = board.Cpu();
    cpu.Reset();
    const fx2::StopReason why = cpu.Run({.stopAt = program.halt});
    return why == fx2::StopReason::StopAddress ? cpu.Instructions() : 0;
}

void Rates(benchmark::State& state, uint64_t instructions, uint64_t cycles) {
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["instr/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    // Four clocks per cycle at 48 MHz.
    state.counters["fx2_48MHz_s/s"] =
        benchmark::Counter(static_cast<double>(cycles) * 4 / 48e6, benchmark::Counter::kIsRate);
}

// One timed pass; host-instructions counts what runs inside it.
[[gnu::noinline]] void CountedCorePass(fx2::Cpu8051& cpu, uint64_t length) {
    cpu.Reset();
    cpu.Run({.instructions = length, .stopAt = {}});
}

[[gnu::noinline]] fx2bench::MinimalRun CountedYardstickPass(const uint8_t* code, uint64_t length) {
    return fx2bench::RunMinimal(code, length);
}

void RunCore(benchmark::State& state, const Program& program, uint8_t repeat) {
    if (program.code.empty()) {
        state.SkipWithError(program.missing.c_str());
        return;
    }
    fx2::Cpu8051Standalone board;
    std::copy(program.code.begin(), program.code.end(), board.Ram().begin());
    if (program.repeated) {
        board.Ram()[1] = repeat;
    }
    const uint64_t length = InstructionsToHalt(board, program);
    fx2::Cpu8051& cpu = board.Cpu();
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        CountedCorePass(cpu, length);
        if (length == 0 || cpu.Pc() != program.halt || !program.check(board)) {
            state.SkipWithError("the program did not reach its end with its results");
            return;
        }
        instructions += cpu.Instructions();
        cycles += cpu.Cycles();
    }
    Rates(state, instructions, cycles);
}

// The yardstick on the delay loop, as many instructions as the core runs.
void RunYardstick(benchmark::State& state, uint8_t repeat) {
    fx2::Cpu8051Standalone board;
    std::copy(kDelay.code.begin(), kDelay.code.end(), board.Ram().begin());
    board.Ram()[1] = repeat;
    const uint64_t length = InstructionsToHalt(board, kDelay);
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        const fx2bench::MinimalRun run = CountedYardstickPass(board.Ram().data(), length);
        if (!run.known || run.pc != kDelay.halt) {
            state.SkipWithError("the yardstick did not reach the end of the delay loop");
            return;
        }
        instructions += length;
        cycles += run.cycles;
    }
    Rates(state, instructions, cycles);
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
        CountedCorePass(cpu, 5'000'000);
        if (cpu.Instructions() != 5'000'000) {
            state.SkipWithError(cpu.Fault().c_str());
            return;
        }
        instructions += cpu.Instructions();
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["instr/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

// CPU seconds used by the children that have ended, as the core's rates count
// CPU time too.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds s51 needs for the program, and the instructions it counted.
bool RunS51(const Program& program, uint8_t repeat, double* seconds, uint64_t* instructions) {
    char dir[] = "/tmp/quorvel-s51-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        return false;
    }
    const std::string base = dir;
    {
        std::ofstream cmd(base + "/commands");
        for (size_t at = 0; at < program.code.size(); at += 32) {
            cmd << "set memory rom " << at;
            for (size_t i = at; i < program.code.size() && i < at + 32; ++i) {
                cmd << ' ' << unsigned{i == 1 && program.repeated ? repeat : program.code[i]};
            }
            cmd << '\n';
        }
        cmd << "run 0 " << program.halt << "\nstate\nquit\n";
    }
    const std::string command =
        "/usr/bin/s51 -t DS320 -q -C " + base + "/commands </dev/null >" + base + "/output 2>&1";
    const double start = ChildrenCpuSeconds();
    const int status = std::system(command.c_str());
    *seconds = ChildrenCpuSeconds() - start;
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
    if (program.code.empty()) {
        state.SkipWithError(program.missing.c_str());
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

// Repetitions: the core runs 10-20 million instructions per pass on the
// hand-written loops, s51 a tenth; both run the C program's 4 million once.
BENCHMARK_CAPTURE(RunCore, delay_loop, kDelay, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunYardstick, delay_loop, 100)->Unit(benchmark::kMillisecond);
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
BENCHMARK_CAPTURE(RunCore, c_program, kWorkload, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunInS51, c_program, kWorkload, 0)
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
