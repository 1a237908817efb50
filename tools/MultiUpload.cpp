#include "MultiUpload.h"

#include <chrono>
#include <thread>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatchInterval = std::chrono::milliseconds(20);

// Whether the board can be asked for now. Asks without ClearDevices, which
// would let go of the boards other threads are uploading to.
bool Present(const TKelvorBinding& lib, uint32_t device) {
    return (lib.Devices() & (1u << device)) != 0 && lib.ProductId(device).has_value();
}

// True once the device has left the bus and come back, or shows another
// product ID; false when the time is up first.
bool WatchForReturn(const TKelvorBinding& lib, uint32_t device,
                    std::optional<uint32_t> productBefore, Clock::time_point deadline) {
    bool left = false;
    while (Clock::now() < deadline) {
        if (!Present(lib, device)) {
            left = true;
        } else if (left || lib.ProductId(device) != productBefore) {
            return true;
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
    return false;
}

void UploadOne(const TKelvorBinding& lib, const std::vector<FirmwareRecord>& records,
               const UploadOptions& options, std::optional<double> waitSeconds,
               Clock::time_point start, BoardUpload& result) {
    const BoardIdentity before = IdentifyBoard(lib, result.device);
    result.port = before.port;
    result.outcome = SendFirmwareImage(lib, result.device, records, options);
    if (result.outcome.code == 0 && waitSeconds) {
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*waitSeconds));
        if (WatchForReturn(lib, result.device, before.productId, deadline)) {
            result.returned = IdentifyBoard(lib, result.device);
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::vector<BoardUpload> UploadBoards(const TKelvorBinding& lib,
                                      const std::vector<uint32_t>& devices,
                                      const std::vector<FirmwareRecord>& records,
                                      const UploadOptions& options,
                                      std::optional<double> waitSeconds) {
    const Clock::time_point start = Clock::now();
    std::vector<BoardUpload> results(devices.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(devices.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            results[i].device = devices[i];
            threads.emplace_back(
                [&, i] { UploadOne(lib, records, options, waitSeconds, start, results[i]); });
        }
    }
    return results;
}

}  // namespace quorvel
