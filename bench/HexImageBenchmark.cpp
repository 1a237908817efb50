// Checking and converting a full 16 KB image, as the download does before it
// sends anything.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "Utils.h"

namespace {

constexpr uint32_t kImageSize = 0x4000;

std::string Record(uint32_t address, uint8_t type, const std::string& data) {
    std::string bytes;
    bytes += static_cast<char>(data.size());
    bytes += static_cast<char>(address >> 8);
    bytes += static_cast<char>(address);
    bytes += static_cast<char>(type);
    bytes += data;
    uint8_t sum = 0;
    for (char b : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b));
    }
    bytes += static_cast<char>(-sum);
    std::string line = ":";
    for (char b : bytes) {
        line += quorvel::Hex(static_cast<uint8_t>(b), 2);
    }
    return line + "\r\n";
}

// The whole main RAM in records of recordSize bytes, then the end record.
std::string MakeImage(uint32_t recordSize) {
    std::string text;
    uint32_t seed = 1;
    for (uint32_t address = 0; address < kImageSize; address += recordSize) {
        std::string data;
        for (uint32_t k = 0; k < recordSize; ++k) {
            seed = seed * 1103515245u + 12345u;
            data += static_cast<char>(seed >> 16);
        }
        text += Record(address, 0x00, data);
    }
    return text + Record(0, 0x01, "");
}

void BM_ConvertHexImage(benchmark::State& state) {
    const std::string image = MakeImage(static_cast<uint32_t>(state.range(0)));
    std::vector<quorvel::FirmwareRecord> records;
    for (auto _ : state) {
        if (!quorvel::ConvertHexImage(image, records)) {
            state.SkipWithError("generated image rejected");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
    state.counters["records"] = static_cast<double>(records.size());
}

}  // namespace

// 16 bytes per record as sdcc's tools write them; 32 and 64 for larger records.
BENCHMARK(BM_ConvertHexImage)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
