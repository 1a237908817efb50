#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "StateFile.h"

namespace fx2 {
class Fx2Board;
}

namespace simbus {

// One board's state file in the bus directory, board-NN for index NN. Results
// are the device library's codes; on failure *why names the file and the reason.
class BoardStore {
public:
    // No board's state comes near this; a larger file is refused unread.
    static constexpr size_t kMaxFileBytes = size_t{64} << 20;

    BoardStore(const std::string& dir, unsigned index);

    const std::string& Dir() const { return dir_; }
    const std::string& Name() const { return name_; }
    std::string Path() const { return dir_ + "/" + name_; }

    // The saved board. 1117 when the file holds no board this version can read;
    // 222 when it is no regular file (a FIFO, a directory); 223 when too large;
    // else the system's code for why it cannot be read.
    uint32_t Load(std::unique_ptr<fx2::Fx2Board>* board, std::string* why = nullptr) const;
    // Replaces the file atomically; on failure the last good file stays.
    uint32_t Save(const fx2::Fx2Board& board, Durability durability = Durability::PowerLoss,
                  std::string* why = nullptr) const;
    // Removes the file of a board that left the bus.
    void Remove() const;

private:
    std::string dir_;
    std::string name_;
};

}  // namespace simbus
