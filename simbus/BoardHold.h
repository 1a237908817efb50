#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace simbus {

// One process's hold on a simulated board: an exclusive flock on the board's
// hold file in the bus directory, kept while the object lives. The kernel drops
// the lock when the process ends, so a holder that died never blocks the board.
class BoardHold {
public:
    // 0 with *hold set; 170 when another process holds the board, else the
    // system code of the failure.
    static uint32_t Take(const std::string& dir, unsigned index, std::unique_ptr<BoardHold>* hold);
    ~BoardHold();
    BoardHold(const BoardHold&) = delete;
    BoardHold& operator=(const BoardHold&) = delete;

    const std::string& Directory() const { return dir_; }

private:
    BoardHold(std::string dir, int fd);

    std::string dir_;
    int fd_;
};

}  // namespace simbus
