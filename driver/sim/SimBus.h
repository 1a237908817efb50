#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Fx2Board.h"
#include "kelvor.h"

// The simulated bus: a private directory that every process of the user shares,
// with one state file per board, the bus table and a lock file. Each request
// holds the lock from start to end, so requests are atomic across processes.
namespace simbus {

// Device indices are the bit positions of a 32-bit mask.
inline constexpr unsigned kSlots = KELVOR_MAX_DEVICES;
// How long a board stays off the bus after its 8051 leaves reset.
inline constexpr int64_t kRenumerationMs = 300;

// Milliseconds on the monotonic clock, which every process on the machine shares.
int64_t NowMs();

// $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim, else <tmp>/quorvel-sim-<uid>.
std::string BusDirectory();

// What a bus directory that does not exist yet starts with.
enum class NewBus { Empty, WithBareBoard };

struct BoardView {
    unsigned index = 0;
    fx2::UsbIds ids;
    bool cpuInReset = true;
    // False while the board is off the bus re-enumerating.
    bool present = true;
    // Changes on every arrival, so a board that left and came back is a new one.
    uint64_t generation = 0;
    bool operator==(const BoardView&) const = default;
};

// One request's exclusive hold on the bus; the lock goes with the object.
// Results are the device library's codes (0 or a system error code).
class Bus {
public:
    // Opens the bus at dir (creating it when missing), takes its lock and brings
    // back the boards whose re-enumeration is due at nowMs. The directory must
    // belong to the user and be private to them. On failure *why says what
    // went wrong.
    static uint32_t Open(const std::string& dir, NewBus creation, int64_t nowMs,
                         std::unique_ptr<Bus>* bus, std::string* why = nullptr);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The boards on the bus now, bit i for index i.
    uint32_t PresentMask() const;
    // Every plugged board, lowest index first, including those re-enumerating.
    std::vector<BoardView> Boards() const;
    // When the next re-enumerating board comes back.
    std::optional<int64_t> NextReturnMs() const;

    // Plugs a bare board with these IDs at the lowest free index.
    uint32_t Plug(fx2::UsbIds ids, unsigned* index);
    uint32_t Unplug(unsigned index);
    uint32_t UnplugAll();

    // Requests to a board on the bus; 1167 when there is none at that index,
    // 31 when the board stalls.
    uint32_t ProductId(unsigned index, uint32_t* productId) const;
    uint32_t VendorWrite(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                         std::span<const uint8_t> data);
    uint32_t VendorRead(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                        std::span<uint8_t> buffer, size_t* received);

private:
    struct Slot {
        bool used = false;
        uint64_t generation = 0;
        // 0 while on the bus, else when the board comes back.
        int64_t returnsAtMs = 0;
        fx2::UsbIds ids;
        bool cpuInReset = true;
    };

    Bus(std::string dir, int lockFd, int64_t nowMs);
    uint32_t ReadTable();
    uint32_t WriteTable() const;
    void Settle();
    const Slot* PresentSlot(unsigned index) const;
    std::string BoardFile(unsigned index) const;
    // The present board's saved state: 1167 when away, 1117 when its file is damaged.
    uint32_t LoadBoard(unsigned index, std::optional<fx2::Fx2Board>* board) const;

    std::string dir_;
    int lockFd_;
    int64_t nowMs_;
    uint64_t nextGeneration_ = 1;
    Slot slots_[kSlots];
};

}  // namespace simbus
