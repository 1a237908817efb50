#include "BusFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "BoardStore.h"
#include "BusClock.h"
#include "ErrnoCode.h"
#include "Fx2Text.h"
#include "PrivateDirectory.h"
#include "StateFile.h"
#include "kelvor.h"

namespace simbus {

namespace {

using quorvel::posix::CodeForErrno;

constexpr char kTableFile[] = "bus";
constexpr char kTableMagic[] = "quorvel-sim-bus";
// Version 4 keeps the bus time itself, so board time pauses while no server runs;
// version 3 kept a running clock as an offset to the monotonic clock.
constexpr int kTableVersion = 4;
constexpr int kOffsetTableVersion = 3;
constexpr char kClockRuns[] = "runs";
constexpr char kClockHeld[] = "held";

// A table is a line per board.
constexpr size_t kMaxTableBytes = 64 * 1024;
// Bus times and offsets beyond a century are no bus's, and their sums would overflow.
constexpr int64_t kMaxTableMs = int64_t{100} * 36525 * 864 * 1000;

bool Plausible(int64_t ms) {
    return ms >= -kMaxTableMs && ms <= kMaxTableMs;
}

void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

std::string SlotLine(unsigned index, const BoardSlot& s) {
    char line[160];
    std::snprintf(line, sizeof line, "%u %llu %d %04X %04X %d %lld %u %lld ", index,
                  static_cast<unsigned long long>(s.generation), s.present ? 1 : 0, s.ids.vendor,
                  s.ids.product, s.cpuInReset ? 1 : 0, static_cast<long long>(s.originMs),
                  s.enumerated, static_cast<long long>(s.slippedMs));
    return line + (s.device.empty() ? std::string("-") : fx2::text::Hex(s.device)) + "\n";
}

}  // namespace

std::string TableText(const BusTable& table) {
    std::string text = std::string(kTableMagic) + " " + std::to_string(kTableVersion) + " " +
                       std::to_string(table.nextGeneration) + " " +
                       (table.clockHeld ? kClockHeld : kClockRuns) + " " +
                       std::to_string(table.clockMs) + "\n";
    for (const auto& [index, slot] : table.boards) {
        text += SlotLine(index, slot);
    }
    return text;
}

bool ParseTable(const std::string& text, int64_t monotonicNowMs, BusTable* table) {
    *table = BusTable{};
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    std::string clock;
    if (!(in >> magic >> version >> table->nextGeneration >> clock >> table->clockMs) ||
        magic != kTableMagic || (version != kTableVersion && version != kOffsetTableVersion) ||
        (clock != kClockRuns && clock != kClockHeld) || !Plausible(table->clockMs)) {
        return false;
    }
    table->clockHeld = clock == kClockHeld;
    if (version == kOffsetTableVersion && !table->clockHeld) {
        table->clockMs += monotonicNowMs;
    }
    bool used[32] = {};
    unsigned index = 0;
    while (in >> index) {
        BoardSlot slot;
        unsigned vendor = 0, product = 0;
        int present = 0, reset = 0;
        std::string device;
        if (index >= std::size(used) || used[index] ||
            !(in >> slot.generation >> present >> std::hex >> vendor >> product >> std::dec >>
              reset >> slot.originMs >> slot.enumerated >> slot.slippedMs >> device) ||
            vendor > 0xFFFF || product > 0xFFFF || !Plausible(slot.originMs) ||
            !Plausible(slot.slippedMs) ||
            (device != "-" && !fx2::text::FromHex(device, slot.device))) {
            return false;
        }
        used[index] = true;
        slot.present = present != 0;
        slot.ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
        slot.cpuInReset = reset != 0;
        table->boards.emplace_back(index, std::move(slot));
    }
    return in.eof();
}

uint32_t BusFiles::Create(NewBus creation, std::string* why) const {
    const std::filesystem::path target(dir_);
    std::string temp = (target.parent_path() / ".quorvel-sim-new-XXXXXX").string();
    if (mkdtemp(temp.data()) == nullptr) {
        const int error = errno;
        SetWhy(why, "cannot create the bus directory " + dir_ + ": " + std::strerror(error));
        return CodeForErrno(error);
    }
    BusTable table;
    uint32_t code = 0;
    std::string problem;
    if (creation == NewBus::WithBareBoard) {
        const fx2::Fx2Board bare;
        BoardSlot slot;
        slot.generation = table.nextGeneration++;
        slot.ids = bare.BareIds();
        table.boards.emplace_back(0, slot);
        code = BoardStore(temp, 0).Save(bare, Durability::PowerLoss, &problem);
    }
    if (code == 0) {
        code = WriteStateFile(temp, kTableFile, TableText(table), Durability::PowerLoss, &problem);
    }
    // Losing the race to another creator is fine: its bus is used.
    if (code != 0 || rename(temp.c_str(), dir_.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
    }
    if (code != 0) {
        SetWhy(why, "cannot create the bus directory " + dir_ + ": " + problem);
        return code;
    }
    return 0;
}

uint32_t BusFiles::ReadTable(BusTable* table, std::string* why) const {
    *table = BusTable{};
    const std::string path = dir_ + "/" + kTableFile;
    // A directory made by hand is an empty bus.
    if (struct stat st{}; lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return 0;
    }
    std::string text;
    if (const uint32_t code = ReadStateFile(path, kMaxTableBytes, &text, why)) {
        return code;
    }
    if (!ParseTable(text, NowMs(), table)) {
        SetWhy(why, "the bus table " + path + " is damaged");
        return KELVOR_ERROR_INVALID_DATA;
    }
    return 0;
}

uint32_t BusFiles::WriteTable(const BusTable& table, std::string* why) const {
    return WriteStateFile(dir_, kTableFile, TableText(table), Durability::PowerLoss, why);
}

uint32_t BusFiles::LoadBoard(unsigned index, std::unique_ptr<fx2::Fx2Board>* board,
                             std::string* why) const {
    return BoardStore(dir_, index).Load(board, why);
}

uint32_t BusFiles::SaveBoard(unsigned index, const std::string& state, std::string* why) const {
    return WriteStateFile(dir_, BoardStore(dir_, index).Name(), state, Durability::PowerLoss, why);
}

void BusFiles::RemoveBoard(unsigned index) const {
    BoardStore(dir_, index).Remove();
}

void BusFiles::RemoveTemporaries() const {
    RemoveStaleTemporaries(dir_);
}

uint32_t OpenBusDirectory(const std::string& dir, NewBus creation,
                          quorvel::posix::PrivateDirectory* opened, std::string* why) {
    *opened = quorvel::posix::PrivateDirectory::Open(dir);
    if (opened->Error() == ENOENT) {
        if (const uint32_t code = BusFiles(dir).Create(creation, why)) {
            return code;
        }
        *opened = quorvel::posix::PrivateDirectory::Open(dir);
    }
    if (opened->Error() != 0) {
        SetWhy(why, "cannot open the bus directory " + dir + ": " + std::strerror(opened->Error()));
        return CodeForErrno(opened->Error());
    }
    if (!opened->IsOpen()) {
        SetWhy(why,
               "the bus directory " + dir + " must be a directory of this user with mode 0700");
        return KELVOR_ERROR_BAD_BUS_DIRECTORY;
    }
    return 0;
}

}  // namespace simbus
