#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "BoardView.h"
#include "BusClock.h"
#include "BusFiles.h"
#include "SimProtocol.h"

namespace simbus {

class ServedBoard;

// The board server's state: every board of one bus in memory, each on its own
// thread, the bus clock, the holds, and the connections watching for arrivals
// and removals. Requests come from the server's connections, any thread each;
// a request to one board takes that board's lock and no other.
class BoardServer {
public:
    // Loads the bus at dir. A board whose state file is refused keeps its index
    // and says why, its requests get the code; the other boards come up.
    static uint32_t Load(const std::string& dir, BusClock::Monotonic monotonic,
                         std::unique_ptr<BoardServer>* server, std::string* why);
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    // The answer to one request of a client's session, or nullopt when the
    // request is not one (the connection is then closed).
    std::optional<protocol::Message> Handle(uint64_t session, const protocol::Message& request);
    // The session's last connection closed: its holds end.
    void EndSession(uint64_t session);
    // How the holds learn that a session is gone before it ended (every session
    // is alive until this is set).
    void SetSessionCheck(std::function<bool(uint64_t)> alive) { alive_ = std::move(alive); }

    // Connections that get a change notice (without waiting for them) when a
    // board arrives or leaves.
    void AddWatcher(int fd);
    void RemoveWatcher(int fd);

    // Writes the boards that changed since the last save, and the bus table.
    uint32_t Save(std::string* why);
    // Whether a board runs, so that saving at intervals has something to do.
    bool AnyRunning() const;

private:
    BoardServer(const std::string& dir, BusClock::Monotonic monotonic, const BusTable& table);

    std::shared_ptr<ServedBoard> At(unsigned index) const;
    // The answer for a request to a board that is not served: why its file was
    // refused, or that there is none.
    protocol::Message NotServed(unsigned index) const;
    std::unique_ptr<ServedBoard> Serve(unsigned index, std::unique_ptr<fx2::Fx2Board> chip,
                                       BoardSlot slot);
    void NotifyWatchers();
    protocol::Message Boards() const;
    protocol::Message Clock(const protocol::Message& request);
    protocol::Message Plug(const protocol::Message& request, bool* valid);
    protocol::Message Control(uint64_t session, const protocol::Message& request, bool* valid);
    protocol::Message Unplug(std::optional<unsigned> index);
    protocol::Message BoardState(unsigned index) const;
    uint32_t SaveTable(std::string* why);

    const BusFiles files_;
    std::function<bool(uint64_t)> alive_ = [](uint64_t) { return true; };
    BusClock clock_;
    std::atomic<uint64_t> generations_;

    mutable std::mutex tableMutex_;
    std::array<std::shared_ptr<ServedBoard>, kSlots> boards_;
    // Boards whose state file was refused: their slot as the table had it, and why.
    struct Refused {
        BoardSlot slot;
        uint32_t code;
        std::string why;
    };
    std::array<std::optional<Refused>, kSlots> refused_;

    std::mutex saveMutex_;
    std::mutex watchersMutex_;
    std::set<int> watchers_;
};

}  // namespace simbus
