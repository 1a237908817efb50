#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "BoardView.h"
#include "BusFiles.h"
#include "Fx2Board.h"

namespace simbus {

class BusClock;

// Board time one slice of a running board covers; requests and looks come in
// between slices.
inline constexpr int64_t kSliceMs = 5;
// A board whose host cannot keep up is never further behind the running bus
// clock than this: the rest is given up, so board time runs slower than the
// clock (and says by how much) instead of jumping.
inline constexpr int64_t kMaxBehindMs = 100;
// The device library's timeout, in board time.
inline constexpr int64_t kRequestTimeoutMs = 1000;

// One board of the server: the chip, its place on the bus, the program holding
// it, and the thread that runs its 8051 in board time while it runs. Requests to
// it take only its own lock.
class ServedBoard {
public:
    // Called, without the board's lock, when the board arrived or left.
    using Changed = std::function<void()>;
    // Whether a session still has a connection open.
    using SessionAlive = std::function<bool(uint64_t)>;

    ServedBoard(unsigned index, std::unique_ptr<fx2::Fx2Board> chip, BoardSlot slot,
                const BusClock& clock, std::atomic<uint64_t>& generations, Changed changed,
                const SessionAlive& alive);
    ~ServedBoard();
    ServedBoard(const ServedBoard&) = delete;
    ServedBoard& operator=(const ServedBoard&) = delete;

    // A board just powered up at bus time nowMs, as a new arrival.
    static BoardSlot PoweredUp(const fx2::Fx2Board& chip, uint64_t generation, int64_t nowMs);

    BoardView View() const;
    // One control transfer. A session other than 0 holds the board from its
    // first request until it lets go: another session then gets 170, and after
    // a power cycle its next request gets 1167. 1167 while the board is off
    // the bus, 31 when it stalls.
    uint32_t Control(uint64_t session, const fx2::SetupPacket& setup, std::span<uint8_t> data,
                     size_t* received);
    // Takes the board for session as its first request would, without one.
    uint32_t Take(uint64_t session);
    void Release(uint64_t session);
    // A power cycle: the chip resets and boots from its EEPROM, keeping its
    // contents (a board without one stays bare with its IDs); board time starts
    // again and every hold ends.
    void PowerCycle();
    // Runs the board up to the bus clock before returning (a held clock's advance).
    void CatchUp();
    // Wakes the board's thread after the bus clock changed.
    void Wake();
    // The board's state file and its slot in the table; *changed tells whether
    // the board changed since the last call.
    std::string Save(BoardSlot* slot, bool* changed);
    // The board's whole state now, for the tools.
    std::string State() const;
    BoardSlot Slot() const;

private:
    class Turn;

    void Loop();
    // Runs one slice towards the bus clock; false when the board is there.
    bool RunSlice(bool giveUpLag);
    // A board whose 8051 does not run costs nothing: it only counts time.
    bool Stopped() const;
    // What the host sees after the board ran: it left the bus, or it arrived
    // and the host enumerates it. True when either happened.
    bool Observe();
    // The hold rule for a request of session (0: past any hold); 0 when it may go on.
    uint32_t Admit(uint64_t session);

    const unsigned index_;
    const BusClock& clock_;
    std::atomic<uint64_t>& generations_;
    const Changed changed_;
    const SessionAlive& alive_;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    // Requests waiting for the lock; the board's thread lets them in first.
    mutable std::atomic<int> waiting_{0};
    std::unique_ptr<fx2::Fx2Board> chip_;
    BoardSlot slot_;
    bool dirty_ = true;
    uint64_t holder_ = 0;
    std::set<uint64_t> cutOff_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace simbus
