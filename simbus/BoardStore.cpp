#include "BoardStore.h"

#include <unistd.h>

#include <cstdio>

#include "Fx2Board.h"
#include "StateFile.h"
#include "kelvor.h"

namespace simbus {

namespace {

std::string FileName(unsigned index) {
    char name[16];
    std::snprintf(name, sizeof name, "board-%02u", index);
    return name;
}

}  // namespace

BoardStore::BoardStore(const std::string& dir, unsigned index)
    : dir_(dir), name_(FileName(index)) {}

uint32_t BoardStore::Load(std::unique_ptr<fx2::Fx2Board>* board, std::string* why) const {
    board->reset();
    std::string saved;
    if (const uint32_t code = ReadStateFile(Path(), kMaxFileBytes, &saved, why)) {
        return code;
    }
    std::string problem = "it is empty";
    if (!saved.empty()) {
        *board = fx2::Fx2Board::Load(saved, &problem);
    }
    if (!*board) {
        if (why != nullptr) {
            *why = "the board state file " + Path() + " is refused: " + problem;
        }
        return KELVOR_ERROR_IO_DEVICE;
    }
    return 0;
}

uint32_t BoardStore::Save(const fx2::Fx2Board& board, Durability durability,
                          std::string* why) const {
    return WriteStateFile(dir_, name_, board.Save(), durability, why);
}

void BoardStore::Remove() const {
    unlink(Path().c_str());
}

}  // namespace simbus
