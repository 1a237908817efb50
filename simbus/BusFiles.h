#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Fx2Board.h"

namespace quorvel::posix {
class PrivateDirectory;
}

// The files of a bus directory: the bus table and one state file per board
// (BoardStore). Every write goes to a temporary name, is flushed and renamed into
// place (StateFile), so a server started after a crash or a power loss finds the
// old file or the new one.
namespace simbus {

// A board's place on the bus as the host sees it, kept in the bus table.
struct BoardSlot {
    uint64_t generation = 0;
    bool present = true;
    fx2::UsbIds ids;  // as enumerated
    bool cpuInReset = true;
    int64_t originMs = 0;         // bus time at board time 0
    uint32_t enumerated = 0;      // the attachment the host enumerated
    int64_t slippedMs = 0;        // board time the host could not keep up with
    std::vector<uint8_t> device;  // the device descriptor the host read
};

struct BusTable {
    uint64_t nextGeneration = 1;
    bool clockHeld = false;
    int64_t clockMs = 0;  // bus time when the table was written
    std::vector<std::pair<unsigned, BoardSlot>> boards;
};

// What a bus directory that does not exist yet starts with.
enum class NewBus { Empty, WithBareBoard };

class BusFiles {
public:
    explicit BusFiles(std::string dir) : dir_(std::move(dir)) {}

    const std::string& Directory() const { return dir_; }

    // Makes the bus directory, private to the user, in one step: it is filled
    // under a temporary name and renamed, so nobody sees it half made.
    uint32_t Create(NewBus creation, std::string* why) const;

    // A missing table is an empty bus (a directory made by hand); 13 when it
    // is damaged. A table of the previous version, whose running clock was an
    // offset to the monotonic clock, is read as bus time now.
    uint32_t ReadTable(BusTable* table, std::string* why) const;
    uint32_t WriteTable(const BusTable& table, std::string* why) const;

    // A board's saved state; on failure *why names the file and the reason.
    uint32_t LoadBoard(unsigned index, std::unique_ptr<fx2::Fx2Board>* board,
                       std::string* why) const;
    uint32_t SaveBoard(unsigned index, const std::string& state, std::string* why) const;
    void RemoveBoard(unsigned index) const;
    // Removes what writers that died left half written.
    void RemoveTemporaries() const;

private:
    std::string dir_;
};

// Opens dir, creating it when missing, when it is a directory of this user that
// nobody else can reach; *why says what went wrong.
uint32_t OpenBusDirectory(const std::string& dir, NewBus creation,
                          quorvel::posix::PrivateDirectory* opened, std::string* why);

// The text of a table, and back (false when it is not one).
std::string TableText(const BusTable& table);
bool ParseTable(const std::string& text, int64_t monotonicNowMs, BusTable* table);

}  // namespace simbus
