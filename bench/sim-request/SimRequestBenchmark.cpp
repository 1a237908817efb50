// Vendor requests to a running simulated board, and whole uploads of an fx2lafw
// image through quorvel-cli, in wall time against board time.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "HexWriter.h"
#include "SimBus.h"

extern char** environ;

namespace {

constexpr char kFx2lafw[] = "/usr/share/sigrok-firmware/fx2lafw-saleae-logic.fw";
constexpr uint8_t kGetPeriod = 0xB2;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private bus directory with one bare board.
struct Bench {
    std::string root;
    std::string dir;
    Bench() {
        char temp[] = "/tmp/quorvel-bench-XXXXXX";
        root = mkdtemp(temp);
        dir = root + "/bus";
        std::unique_ptr<simbus::Bus> bus;
        unsigned index = 0;
        if (simbus::Bus::Open(dir, simbus::NewBus::Empty, &bus) != 0 ||
            bus->Plug({}, &index) != 0) {
            throw std::runtime_error("no bus");
        }
    }
    ~Bench() { std::filesystem::remove_all(root); }
    std::unique_ptr<simbus::Bus> Open() const {
        std::unique_ptr<simbus::Bus> bus;
        simbus::Bus::Open(dir, simbus::NewBus::Empty, &bus);
        return bus;
    }
    uint64_t Ticks() const { return Open()->Boards().at(0).ticks; }
};

// Loads the demo and waits until it is back as 0925:3881.
void StartDemo(const Bench& bench) {
    std::vector<quorvel::FirmwareRecord> records;
    quorvel::ConvertHexImage(ReadAll(QUORVEL_DEMO), records);
    std::unique_ptr<simbus::Bus> bus = bench.Open();
    for (const quorvel::FirmwareRecord& r : records) {
        bus->VendorWrite(0, fx2::REQ_RAM, r.address, 0, quorvel::AsBytes(r.data));
    }
    const uint8_t run = 0;
    bus->VendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, {&run, 1});
    bus.reset();
    while (bench.Open()->Boards().at(0).ids.product != 0x3881) {
        usleep(10'000);
    }
}

// One request as libkelvor-sim.so makes it: open and lock the bus, bring the
// board up to the clock, the control transfer, store the board.
void BM_DemoVendorRead(benchmark::State& state) {
    Bench bench;
    StartDemo(bench);
    const bool held = state.range(0) != 0;
    if (held) {
        bench.Open()->HoldClock();
    }
    const uint64_t ticksBefore = bench.Ticks();
    for (auto _ : state) {
        std::unique_ptr<simbus::Bus> bus = bench.Open();
        uint8_t period[2];
        size_t received = 0;
        if (bus->VendorRead(0, kGetPeriod, 0, 0, period, &received) != 0 || received != 2) {
            state.SkipWithError("0xB2 failed");
            break;
        }
    }
    state.counters["board_us_per_request"] = benchmark::Counter(
        static_cast<double>(bench.Ticks() - ticksBefore) / fx2::kTicksPerMs * 1000,
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DemoVendorRead)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Only the look: open, lock, read the table, catch the running board up, store it.
void BM_LookAtRunningDemo(benchmark::State& state) {
    Bench bench;
    StartDemo(bench);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.Open());
    }
}
BENCHMARK(BM_LookAtRunningDemo)->Unit(benchmark::kMicrosecond);

int Spawn(const std::vector<std::string>& args, const std::string& bus) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    setenv("QUORVEL_SIM_BUS", bus.c_str(), 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// quorvel-cli --simulate upload [--wait 5] of an fx2lafw image on a fresh bare
// board; with --wait until the board is back under the firmware's IDs.
void BM_Fx2lafwUpload(benchmark::State& state) {
    const bool wait = state.range(0) != 0;
    const std::string raw = ReadAll(kFx2lafw);
    if (raw.empty()) {
        state.SkipWithError("install sigrok-firmware-fx2lafw");
        return;
    }
    std::vector<quorvel::FirmwareRecord> records;
    for (size_t at = 0; at < raw.size(); at += 16) {
        records.push_back({static_cast<uint16_t>(at), raw.substr(at, 16)});
    }
    double boardMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench bench;
        const std::string hex = bench.root + "/fx2lafw.hex";
        std::ofstream(hex) << quorvel::test::HexImageText(records);
        std::vector<std::string> args = {QUORVEL_BIN_DIR "/quorvel-cli", "--simulate", "upload"};
        if (wait) {
            args.insert(args.end(), {"--wait", "5"});
        }
        args.push_back(hex);
        state.ResumeTiming();
        if (Spawn(args, bench.dir) != 0) {
            state.SkipWithError("upload failed");
            break;
        }
        state.PauseTiming();
        boardMs += static_cast<double>(bench.Ticks()) / fx2::kTicksPerMs;
        state.ResumeTiming();
    }
    state.counters["board_ms"] = benchmark::Counter(boardMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Fx2lafwUpload)
    ->ArgName("wait")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
