#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BoardStore.h"
#include "Fx2Board.h"
#include "kelvor.h"

// The simulated bus: a private directory that every process of the user shares,
// with one state file per board, the bus table and a lock file. Each request
// holds the lock from start to end, so requests are atomic across processes.
namespace simbus {

// Device indices are the bit positions of a 32-bit mask.
inline constexpr unsigned kSlots = KELVOR_MAX_DEVICES;
// The most board time one look at the bus runs a board for; a board further
// behind runs this much per look and shows how far behind it is.
inline constexpr int64_t kCatchUpCapMs = 250;
// Lag beyond this is given up: the board's clock slips, and the loss is shown.
inline constexpr int64_t kMaxLagMs = 2000;
// How often a change feed looks at a bus with a running board.
inline constexpr int64_t kLookIntervalMs = 100;
// The device library's timeout, in board time.
inline constexpr int64_t kRequestTimeoutMs = 1000;

// Milliseconds on the monotonic clock, which every process on the machine shares.
int64_t NowMs();

// $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim, else <tmp>/quorvel-sim-<uid>.
std::string BusDirectory();

// What a bus directory that does not exist yet starts with. Every program
// makes it WithBareBoard, as if the user had plugged one in; Empty is for
// tests that plug their own boards.
enum class NewBus { Empty, WithBareBoard };

struct BoardView {
    unsigned index = 0;
    fx2::UsbIds ids;
    bool cpuInReset = true;
    // False while the board is off the bus (DISCON) or failed to enumerate.
    bool present = true;
    // Board time, and how far it is behind the bus clock.
    uint64_t ticks = 0;
    int64_t behindMs = 0;
    int64_t slippedMs = 0;
    // The device descriptor the host read when it enumerated the board; empty
    // for a board plugged bare and never enumerated.
    std::vector<uint8_t> device{};
    // Changes on every arrival, so a board that left and came back is a new one.
    uint64_t generation = 0;
    // Why the board's state file cannot be used, naming it; empty when it can.
    std::string damage{};
    // The board as the bus shows it; its clock is left out.
    bool operator==(const BoardView& o) const {
        return index == o.index && ids == o.ids && cpuInReset == o.cpuInReset &&
               present == o.present && generation == o.generation;
    }
};

// One request's exclusive hold on the bus; the lock goes with the object.
// Results are the device library's codes (0 or a system error code).
class Bus {
public:
    // Opens the bus at dir (creating it when missing), takes its lock and brings
    // the boards up to the bus clock (nowMs on the monotonic clock, unless the
    // bus clock is held). The directory must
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
    // When a change feed should look again, on the monotonic clock: soon while
    // a board runs and the bus clock runs.
    std::optional<int64_t> NextLookMs() const;

    // The bus clock, which board time follows: it runs with the monotonic clock
    // until held; a held clock moves only when advanced, so a run is repeatable.
    bool ClockHeld() const { return clockHeld_; }
    int64_t ClockMs() const { return nowMs_; }
    uint32_t HoldClock();
    // Runs on from where it was held, without a jump.
    uint32_t RunClock();
    // Moves a held clock on by ms (87 when it runs), running the boards and
    // letting the host see them after every catch-up cap of it.
    uint32_t AdvanceClock(int64_t ms);
    // A running board's whole state, for the tools; nullptr with *why when its
    // state file cannot be read.
    std::unique_ptr<fx2::Fx2Board> Board(unsigned index, std::string* why) const;

    // Plugs a board at the lowest free index: bare with these IDs, or powered up
    // with these EEPROMs, from which it boots.
    uint32_t Plug(fx2::UsbIds ids, unsigned* index, std::vector<fx2::Eeprom24> eeproms = {});
    // A power cycle of the board at index: the chip resets and boots from its
    // EEPROM, keeping the EEPROM's contents (a board without one stays bare with
    // its IDs); board time starts again. 1167 when there is no board.
    uint32_t Replug(unsigned index);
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
        bool present = true;
        fx2::UsbIds ids;  // as enumerated
        bool cpuInReset = true;
        int64_t originMs = 0;     // bus time at board time 0
        uint32_t enumerated = 0;  // the attachment the host enumerated
        int64_t slippedMs = 0;
        std::string device;  // the device descriptor the host read, in hex
        bool operator==(const Slot&) const = default;
    };

    Bus(std::string dir, int lockFd, int64_t nowMs);
    // 13 when the table is damaged; else a failure to read it, which *why names.
    uint32_t ReadTable(std::string* why);
    uint32_t WriteTable() const;
    void Settle();
    // Runs a board up to the bus clock and lets the host see what it did.
    void CatchUp(unsigned index, fx2::Fx2Board& board);
    void Observe(unsigned index, fx2::Fx2Board& board);
    const Slot* PresentSlot(unsigned index) const;
    BoardStore Store(unsigned index) const;
    // A board's saved state: 1117 when its file is damaged (*why names it).
    uint32_t LoadBoard(unsigned index, std::unique_ptr<fx2::Fx2Board>* board,
                       std::string* why = nullptr) const;
    // Puts a board just powered up at index, as a new arrival.
    uint32_t PowerUp(unsigned index, const fx2::Fx2Board& board);
    uint32_t StoreBoard(unsigned index, const fx2::Fx2Board& board, const Slot& before);
    uint32_t Request(unsigned index, const fx2::SetupPacket& setup, std::span<uint8_t> data,
                     size_t* received);

    std::string dir_;
    int lockFd_;
    int64_t monotonicMs_;
    int64_t nowMs_;  // bus time
    bool clockHeld_ = false;
    int64_t clockMs_ = 0;  // held: bus time; running: bus time minus monotonic
    uint64_t nextGeneration_ = 1;
    Slot slots_[kSlots];
};

}  // namespace simbus
