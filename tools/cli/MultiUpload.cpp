#include "MultiUpload.h"

#include <chrono>
#include <thread>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatchInterval = std::chrono::milliseconds(20);

// A board back under the IDs it had may still be on its way: its firmware can
// take it off the bus again to come back under its own.
constexpr auto kSettle = std::chrono::milliseconds(500);

// The board as it is on the bus now; none while it is away. Asked without
// ClearDevices, which would let go of the boards other threads upload to. A
// library may answer GetDevices from its last enumeration, so the board is
// asked too.
std::optional<BoardIdentity> OnTheBus(const TKelvorBinding& lib, uint32_t device) {
    if ((lib.Devices() & (1u << device)) == 0) {
        return std::nullopt;
    }
    BoardIdentity board = IdentifyBoard(lib, device);
    return board.productId ? std::optional<BoardIdentity>(board) : std::nullopt;
}

// The board once it shows another product ID, or has left and stayed back for
// kSettle; none when the time is up first.
std::optional<BoardIdentity> WatchForReturn(const TKelvorBinding& lib, uint32_t device,
                                            std::optional<uint32_t> productBefore,
                                            Clock::time_point deadline) {
    bool left = false;
    bool back = false;
    Clock::time_point backSince;
    while (Clock::now() < deadline) {
        const std::optional<BoardIdentity> board = OnTheBus(lib, device);
        if (!board) {
            left = true;
            back = false;
        } else if (board->productId != productBefore) {
            return board;
        } else if (left) {
            if (!back) {
                back = true;
                backSince = Clock::now();
            } else if (Clock::now() - backSince >= kSettle) {
                return board;
            }
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
    return std::nullopt;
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
        result.returned = WatchForReturn(lib, result.device, before.productId, deadline);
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
    // Enumerated while every board is still there: a library that keeps this
    // enumeration until ClearDevices must not keep one made while boards are away.
    lib.Devices();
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
