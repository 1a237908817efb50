#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BoardView.h"
#include "BusClock.h"
#include "BusFiles.h"
#include "Fx2Board.h"
#include "SimProtocol.h"

// The simulated bus as its clients see it: a private directory that every
// process of the user shares, served by one board server (quorvel-sim serve)
// that holds the boards. Each call is one request to the server, which the
// first client to find none starts.
namespace simbus {

// $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim, else <tmp>/quorvel-sim-<uid>.
std::string BusDirectory();

// Whether a vendor request takes the board for this process until it lets go
// (the device library's hold), or is sent past any hold (the tools, tests).
enum class Hold { Past, Take };

// Results are the device library's codes (0 or a system error code); Why()
// says more about the last failure when the server did.
class Bus {
public:
    // Opens the bus at dir (creating it when missing) and reaches its server,
    // starting it when none runs. The directory must belong to the user and be
    // private to them. On failure *why says what went wrong.
    static uint32_t Open(const std::string& dir, NewBus creation, std::unique_ptr<Bus>* bus,
                         std::string* why = nullptr);
    // Lets go of this process's hold on the board at index (on every board
    // without one); nothing to do when no server runs.
    static uint32_t Release(const std::string& dir, std::optional<unsigned> index);

    const std::string& Why() const { return why_; }

    // The boards on the bus now, bit i for index i.
    uint32_t PresentMask() const;
    // Every plugged board, lowest index first, including those re-enumerating.
    std::vector<BoardView> Boards() const;

    // The bus clock, which board time follows: it runs with the monotonic clock
    // until held; a held clock moves only when advanced, so a run is repeatable.
    bool ClockHeld() const;
    int64_t ClockMs() const;
    uint32_t HoldClock();
    // Runs on from where it was held, without a jump.
    uint32_t RunClock();
    // Moves a held clock on by ms (87 when it runs); every board has run the
    // whole way when it returns.
    uint32_t AdvanceClock(int64_t ms);
    // A board's whole state, for the tools; nullptr with *why when there is none.
    std::unique_ptr<fx2::Fx2Board> Board(unsigned index, std::string* why) const;
    // Saves every board now.
    uint32_t Save();

    // Plugs a board at the lowest free index: bare with these IDs, or powered up
    // with these EEPROMs, from which it boots.
    uint32_t Plug(fx2::UsbIds ids, unsigned* index, std::vector<fx2::Eeprom24> eeproms = {});
    // A power cycle of the board at index: the chip resets and boots from its
    // EEPROM, keeping the EEPROM's contents (a board without one stays bare with
    // its IDs); board time starts again and every hold on it ends. 1167 when
    // there is no board.
    uint32_t Replug(unsigned index);
    uint32_t Unplug(unsigned index);
    uint32_t UnplugAll();

    // Requests to a board on the bus; 1167 when there is none at that index,
    // 31 when the board stalls, 170 when another program holds it.
    uint32_t ProductId(unsigned index, uint32_t* productId) const;
    uint32_t VendorWrite(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                         std::span<const uint8_t> data, Hold hold = Hold::Past);
    uint32_t VendorRead(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                        std::span<uint8_t> buffer, size_t* received, Hold hold = Hold::Past);

private:
    explicit Bus(std::string dir) : dir_(std::move(dir)) {}
    // The answer's code, or the code of a server that could not be reached.
    uint32_t Call(const protocol::Message& request, protocol::Message* answer) const;
    uint32_t Clock(const char* action, int64_t ms = 0);

    std::string dir_;
    mutable std::string why_;
};

}  // namespace simbus
