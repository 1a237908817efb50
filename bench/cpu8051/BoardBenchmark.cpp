#include <benchmark/benchmark.h>

#include <vector>

#include "FirmwareDownload.h"
#include "Fx2Board.h"

// A board running the demo firmware: its main loop polls USBIRQ and timer 0
// (mode 1, one overflow a millisecond) with the 8051 at 48 MHz. The rate is
// board seconds per wall second, and the core's instructions per second.
namespace {

constexpr uint64_t kSlice = 100 * fx2::kTicksPerMs;

bool LoadDemo(fx2::Fx2Board& board) {
    std::vector<quorvel::FirmwareRecord> records;
    if (!quorvel::ConvertHexImage(quorvel::ReadWholeFile(BENCH_CPU8051_DEMO), records)) {
        return false;
    }
    const auto write = [&board](uint16_t address, std::vector<uint8_t> data) {
        const fx2::SetupPacket setup{0x40, fx2::REQ_RAM, address, 0,
                                     static_cast<uint16_t>(data.size())};
        return board.Control(setup, data, 0).status == fx2::TransferStatus::Done;
    };
    bool ok = write(fx2::REG_CPUCS, {fx2::CPUCS_8051RES});
    for (const quorvel::FirmwareRecord& r : records) {
        ok = ok && write(r.address, {r.data.begin(), r.data.end()});
    }
    return ok && write(fx2::REG_CPUCS, {0x00});
}

// One timed slice; host-instructions counts what runs inside it.
[[gnu::noinline]] void CountedBoardPass(fx2::Fx2Board& board) {
    board.Run(kSlice);
}

void RunDemoBoard(benchmark::State& state) {
    fx2::Fx2Board board;
    if (!LoadDemo(board)) {
        state.SkipWithError("demo.hex could not be loaded");
        return;
    }
    // Past its 100 ms off the bus, into the main loop.
    board.Run(2 * kSlice);
    const uint64_t instructionsBefore = board.Cpu().Instructions();
    const uint64_t ticksBefore = board.Ticks();
    for (auto _ : state) {
        CountedBoardPass(board);
    }
    if (!board.Cpu().Fault().empty()) {
        state.SkipWithError(board.Cpu().Fault().c_str());
        return;
    }
    const auto instructions = static_cast<double>(board.Cpu().Instructions() - instructionsBefore);
    state.counters["instructions"] = instructions;
    state.counters["instr/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["board_s/s"] =
        benchmark::Counter(static_cast<double>(board.Ticks() - ticksBefore) / fx2::kTicksPerSecond,
                           benchmark::Counter::kIsRate);
}

BENCHMARK(RunDemoBoard)->Unit(benchmark::kMillisecond);

}  // namespace
