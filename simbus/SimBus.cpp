#include "SimBus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "BoardStore.h"
#include "ErrnoCode.h"
#include "Fx2Enumeration.h"
#include "Fx2Text.h"
#include "PrivateDirectory.h"
#include "StateFile.h"
#include "kelvor.h"

namespace simbus {

namespace {

using quorvel::posix::CodeForErrno;

constexpr char kTableFile[] = "bus";
constexpr char kLockFile[] = "lock";
constexpr char kTableMagic[] = "quorvel-sim-bus";
constexpr int kTableVersion = 3;
constexpr size_t kMaxTableBytes = 64 * 1024;
// Every look stores the boards it ran; flushing each to the disk would cost more
// than the look.
constexpr Durability kLook = Durability::ProcessKill;
// Bus times and offsets beyond a century are no bus's, and their sums would overflow.
constexpr int64_t kMaxTableMs = int64_t{100} * 36525 * 864 * 1000;
constexpr char kClockRuns[] = "runs";
constexpr char kClockHeld[] = "held";
constexpr uint64_t kTimeout = uint64_t{kRequestTimeoutMs} * fx2::kTicksPerMs;

bool Plausible(int64_t ms) {
    return ms >= -kMaxTableMs && ms <= kMaxTableMs;
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

// The clock is "runs OFFSET" (bus time is the monotonic clock plus OFFSET) or
// "held MS" (bus time stands at MS until it is advanced or runs again).
std::string TableText(uint64_t nextGeneration, bool clockHeld = false, int64_t clockMs = 0) {
    return std::string(kTableMagic) + " " + std::to_string(kTableVersion) + " " +
           std::to_string(nextGeneration) + " " + (clockHeld ? kClockHeld : kClockRuns) + " " +
           std::to_string(clockMs) + "\n";
}

std::string SlotLine(unsigned index, uint64_t generation, bool present, fx2::UsbIds ids,
                     bool cpuInReset, int64_t originMs, uint32_t enumerated, int64_t slippedMs,
                     const std::string& device) {
    char line[160];
    std::snprintf(line, sizeof line, "%u %llu %d %04X %04X %d %lld %u %lld ", index,
                  static_cast<unsigned long long>(generation), present ? 1 : 0, ids.vendor,
                  ids.product, cpuInReset ? 1 : 0, static_cast<long long>(originMs), enumerated,
                  static_cast<long long>(slippedMs));
    return line + (device.empty() ? std::string("-") : device) + "\n";
}

// A new bus is filled in a private temporary directory and renamed into place,
// so that no process ever sees it half made; when two make one at once, one wins.
uint32_t CreateBus(const std::string& dir, NewBus creation, std::string* why) {
    const std::filesystem::path target(dir);
    std::string temp = (target.parent_path() / ".quorvel-sim-new-XXXXXX").string();
    if (mkdtemp(temp.data()) == nullptr) {
        SetWhy(why, ErrnoText("cannot create the bus directory " + dir));
        return CodeForErrno(errno);
    }
    uint32_t code = 0;
    std::string problem;
    if (creation == NewBus::WithBareBoard) {
        const fx2::Fx2Board bare;
        code = BoardStore(temp, 0).Save(bare, kLook, &problem);
        if (code == 0) {
            code = WriteStateFile(
                temp, kTableFile,
                TableText(2) + SlotLine(0, 1, true, bare.BareIds(), true, NowMs(), 0, 0, ""), kLook,
                &problem);
        }
    } else {
        code = WriteStateFile(temp, kTableFile, TableText(1), kLook, &problem);
    }
    // Losing the race to another creator is fine: its bus is used.
    if (code != 0 || rename(temp.c_str(), dir.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
    }
    if (code != 0) {
        SetWhy(why, "cannot create the bus directory " + dir + ": " + problem);
        return code;
    }
    return 0;
}

// Opens dir, creating it when missing, when it is a directory of this user that
// nobody else can reach.
uint32_t OpenBusDirectory(const std::string& dir, NewBus creation,
                          quorvel::posix::PrivateDirectory* opened, std::string* why) {
    *opened = quorvel::posix::PrivateDirectory::Open(dir);
    if (opened->Error() == ENOENT) {
        if (const uint32_t code = CreateBus(dir, creation, why)) {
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

}  // namespace

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string BusDirectory() {
    if (const char* bus = std::getenv("QUORVEL_SIM_BUS"); bus != nullptr && *bus != '\0') {
        return bus;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/quorvel-sim";
    }
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) {
        temp = "/tmp";
    }
    return (temp / ("quorvel-sim-" + std::to_string(geteuid()))).string();
}

uint32_t Bus::Open(const std::string& dir, NewBus creation, int64_t nowMs,
                   std::unique_ptr<Bus>* bus, std::string* why) {
    bus->reset();
    quorvel::posix::PrivateDirectory busDirectory;
    if (const uint32_t code = OpenBusDirectory(dir, creation, &busDirectory, why)) {
        return code;
    }
    const std::string lockPath = dir + "/" + kLockFile;
    const int fd =
        openat(busDirectory.Fd(), kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetWhy(why, ErrnoText("cannot open the bus lock " + lockPath));
        return CodeForErrno(errno);
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            SetWhy(why, ErrnoText("cannot lock the bus " + lockPath));
            close(fd);
            return KELVOR_ERROR_IO_DEVICE;
        }
    }
    RemoveStaleTemporaries(dir);
    std::unique_ptr<Bus> opened(new Bus(dir, fd, nowMs));
    if (const uint32_t code = opened->ReadTable(why)) {
        if (code == KELVOR_ERROR_INVALID_DATA) {
            SetWhy(why, "the bus table " + dir + "/" + kTableFile + " is damaged");
        }
        return code;
    }
    opened->nowMs_ = opened->clockHeld_ ? opened->clockMs_ : nowMs + opened->clockMs_;
    opened->Settle();
    *bus = std::move(opened);
    return 0;
}

Bus::Bus(std::string dir, int lockFd, int64_t nowMs)
    : dir_(std::move(dir)), lockFd_(lockFd), monotonicMs_(nowMs), nowMs_(nowMs) {}

Bus::~Bus() {
    close(lockFd_);
}

BoardStore Bus::Store(unsigned index) const {
    return BoardStore(dir_, index);
}

uint32_t Bus::ReadTable(std::string* why) {
    const std::string path = dir_ + "/" + kTableFile;
    // A directory made by hand is an empty bus.
    if (struct stat st{}; lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return 0;
    }
    std::string text;
    if (const uint32_t code = ReadStateFile(path, kMaxTableBytes, &text, why)) {
        return code;
    }
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    std::string clock;
    if (!(in >> magic >> version >> nextGeneration_ >> clock >> clockMs_) || magic != kTableMagic ||
        version != kTableVersion || (clock != kClockRuns && clock != kClockHeld) ||
        !Plausible(clockMs_)) {
        return KELVOR_ERROR_INVALID_DATA;
    }
    clockHeld_ = clock == kClockHeld;
    unsigned index = 0;
    while (in >> index) {
        Slot slot;
        unsigned vendor = 0, product = 0;
        int present = 0, reset = 0;
        std::vector<uint8_t> device;
        if (index >= kSlots || slots_[index].used ||
            !(in >> slot.generation >> present >> std::hex >> vendor >> product >> std::dec >>
              reset >> slot.originMs >> slot.enumerated >> slot.slippedMs >> slot.device) ||
            vendor > 0xFFFF || product > 0xFFFF || !Plausible(slot.originMs) ||
            !Plausible(slot.slippedMs) ||
            (slot.device != "-" && !fx2::text::FromHex(slot.device, device))) {
            return KELVOR_ERROR_INVALID_DATA;
        }
        if (slot.device == "-") {
            slot.device.clear();
        }
        slot.present = present != 0;
        slot.used = true;
        slot.ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
        slot.cpuInReset = reset != 0;
        slots_[index] = slot;
    }
    return in.eof() ? 0 : KELVOR_ERROR_INVALID_DATA;
}

uint32_t Bus::WriteTable() const {
    std::string text = TableText(nextGeneration_, clockHeld_, clockMs_);
    for (unsigned i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[i];
        if (!s.used) {
            continue;
        }
        text += SlotLine(i, s.generation, s.present, s.ids, s.cpuInReset, s.originMs, s.enumerated,
                         s.slippedMs, s.device);
    }
    return WriteStateFile(dir_, kTableFile, text, kLook, nullptr);
}

// Every look brings the running boards and those off the bus up to the clock.
void Bus::Settle() {
    bool changed = false;
    for (unsigned i = 0; i < kSlots; ++i) {
        Slot& s = slots_[i];
        if (!s.used || (s.cpuInReset && s.present)) {
            continue;  // a board held in reset costs nothing
        }
        const Slot before = s;
        std::unique_ptr<fx2::Fx2Board> board;
        if (LoadBoard(i, &board) != 0) {
            continue;
        }
        CatchUp(i, *board);
        Observe(i, *board);
        // Another look settles the board again when this write fails.
        StoreBoard(i, *board, before);
        changed = changed || !(s == before);
    }
    if (changed) {
        WriteTable();
    }
}

void Bus::CatchUp(unsigned index, fx2::Fx2Board& board) {
    Slot& s = slots_[index];
    const int64_t boardMs = static_cast<int64_t>(board.Ticks() / fx2::kTicksPerMs);
    int64_t lagMs = nowMs_ - s.originMs - boardMs;
    if (lagMs <= 0) {
        return;
    }
    if (!board.CpuInReset() && lagMs > kMaxLagMs) {
        s.originMs += lagMs - kMaxLagMs;
        s.slippedMs += lagMs - kMaxLagMs;
        lagMs = kMaxLagMs;
    }
    const int64_t runMs = board.CpuInReset() ? lagMs : std::min(lagMs, kCatchUpCapMs);
    board.Run(static_cast<uint64_t>(runMs) * fx2::kTicksPerMs);
}

// What the host sees after the board ran: it left the bus, or it arrived and
// the host enumerates it.
void Bus::Observe(unsigned index, fx2::Fx2Board& board) {
    Slot& s = slots_[index];
    s.cpuInReset = board.CpuInReset();
    const fx2::Fx2Usb& usb = board.Usb();
    if (!usb.Attached()) {
        s.present = false;
        return;
    }
    if (usb.Attachments() == s.enumerated) {
        return;
    }
    s.enumerated = usb.Attachments();
    const fx2::Enumeration e = fx2::Enumerate(board, static_cast<uint8_t>(index + 2), kTimeout);
    s.present = e.error.empty() && board.Usb().Attached();
    if (s.present) {
        s.ids = e.ids;
        s.device = fx2::text::Hex(e.device);
    }
    s.generation = nextGeneration_++;
}

uint32_t Bus::PresentMask() const {
    uint32_t mask = 0;
    for (unsigned i = 0; i < kSlots; ++i) {
        if (PresentSlot(i) != nullptr) {
            mask |= 1u << i;
        }
    }
    return mask;
}

std::vector<BoardView> Bus::Boards() const {
    std::vector<BoardView> boards;
    for (unsigned i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[i];
        if (s.used) {
            BoardView view;
            view.index = i;
            view.ids = s.ids;
            view.cpuInReset = s.cpuInReset;
            view.present = s.present;
            view.generation = s.generation;
            view.slippedMs = s.slippedMs;
            fx2::text::FromHex(s.device, view.device);
            if (std::unique_ptr<fx2::Fx2Board> board; LoadBoard(i, &board, &view.damage) == 0) {
                view.ticks = board->Ticks();
                view.behindMs = std::max<int64_t>(
                    0,
                    nowMs_ - s.originMs - static_cast<int64_t>(board->Ticks() / fx2::kTicksPerMs));
            }
            boards.push_back(view);
        }
    }
    return boards;
}

std::optional<int64_t> Bus::NextLookMs() const {
    if (clockHeld_) {
        return std::nullopt;  // only a change of the table moves a held clock
    }
    for (const Slot& s : slots_) {
        if (s.used && (!s.cpuInReset || !s.present)) {
            return monotonicMs_ + kLookIntervalMs;
        }
    }
    return std::nullopt;
}

uint32_t Bus::HoldClock() {
    if (clockHeld_) {
        return 0;
    }
    clockHeld_ = true;
    clockMs_ = nowMs_;
    return WriteTable();
}

uint32_t Bus::RunClock() {
    if (!clockHeld_) {
        return 0;
    }
    clockHeld_ = false;
    clockMs_ = nowMs_ - monotonicMs_;  // bus time goes on from where it stood
    return WriteTable();
}

uint32_t Bus::AdvanceClock(int64_t ms) {
    if (!clockHeld_) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    // Step by the catch-up cap, so the host looks as often as a running clock would.
    while (ms > 0) {
        const int64_t step = std::min(ms, kCatchUpCapMs);
        clockMs_ += step;
        nowMs_ = clockMs_;
        ms -= step;
        Settle();
    }
    return WriteTable();
}

const Bus::Slot* Bus::PresentSlot(unsigned index) const {
    if (index >= kSlots || !slots_[index].used || !slots_[index].present) {
        return nullptr;
    }
    return &slots_[index];
}

uint32_t Bus::PowerUp(unsigned index, const fx2::Fx2Board& board) {
    if (const uint32_t code = Store(index).Save(board, kLook)) {
        return code;
    }
    slots_[index] = Slot{true,
                         nextGeneration_++,
                         board.Usb().Attached(),
                         board.BareIds(),
                         board.CpuInReset(),
                         nowMs_,
                         0,
                         0,
                         {}};
    return WriteTable();
}

uint32_t Bus::Plug(fx2::UsbIds ids, unsigned* index, std::vector<fx2::Eeprom24> eeproms) {
    for (unsigned i = 0; i < kSlots; ++i) {
        if (slots_[i].used) {
            continue;
        }
        if (const uint32_t code = PowerUp(i, fx2::Fx2Board(ids, std::move(eeproms)))) {
            slots_[i] = Slot{};
            Store(i).Remove();
            return code;
        }
        *index = i;
        return 0;
    }
    return KELVOR_ERROR_BUSY;
}

uint32_t Bus::Replug(unsigned index) {
    if (index >= kSlots || !slots_[index].used) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    std::unique_ptr<fx2::Fx2Board> board;
    if (const uint32_t code = LoadBoard(index, &board)) {
        return code;
    }
    std::vector<fx2::Eeprom24> eeproms = fx2::Eeprom24::PoweredUp(board->I2c().Targets());
    const Slot kept = slots_[index];
    const fx2::UsbIds ids = eeproms.empty() ? board->BareIds() : fx2::UsbIds{};
    if (const uint32_t code = PowerUp(index, fx2::Fx2Board(ids, std::move(eeproms)))) {
        slots_[index] = kept;
        Store(index).Save(*board, kLook);
        return code;
    }
    return 0;
}

uint32_t Bus::Unplug(unsigned index) {
    if (index >= kSlots || !slots_[index].used) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    const Slot kept = slots_[index];
    slots_[index] = Slot{};
    if (const uint32_t code = WriteTable()) {
        slots_[index] = kept;
        return code;
    }
    Store(index).Remove();
    return 0;
}

uint32_t Bus::UnplugAll() {
    Slot kept[kSlots];
    std::copy(std::begin(slots_), std::end(slots_), kept);
    std::fill(std::begin(slots_), std::end(slots_), Slot{});
    if (const uint32_t code = WriteTable()) {
        std::copy(std::begin(kept), std::end(kept), slots_);
        return code;
    }
    for (unsigned i = 0; i < kSlots; ++i) {
        if (kept[i].used) {
            Store(i).Remove();
        }
    }
    return 0;
}

uint32_t Bus::ProductId(unsigned index, uint32_t* productId) const {
    const Slot* slot = PresentSlot(index);
    if (slot == nullptr) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    *productId = slot->ids.product;
    return 0;
}

uint32_t Bus::LoadBoard(unsigned index, std::unique_ptr<fx2::Fx2Board>* board,
                        std::string* why) const {
    return Store(index).Load(board, why);
}

std::unique_ptr<fx2::Fx2Board> Bus::Board(unsigned index, std::string* why) const {
    std::unique_ptr<fx2::Fx2Board> board;
    if (index >= kSlots || !slots_[index].used) {
        SetWhy(why, "no board at index " + std::to_string(index));
        return nullptr;
    }
    LoadBoard(index, &board, why);
    return board;
}

uint32_t Bus::StoreBoard(unsigned index, const fx2::Fx2Board& board, const Slot& before) {
    if (const uint32_t code = Store(index).Save(board, kLook)) {
        slots_[index] = before;
        return code;
    }
    return 0;
}

uint32_t Bus::Request(unsigned index, const fx2::SetupPacket& setup, std::span<uint8_t> data,
                      size_t* received) {
    *received = 0;
    if (PresentSlot(index) == nullptr) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    std::unique_ptr<fx2::Fx2Board> board;
    if (const uint32_t code = LoadBoard(index, &board)) {
        return code;
    }
    Slot& slot = slots_[index];
    const Slot before = slot;
    CatchUp(index, *board);
    const fx2::TransferResult result = board->Control(setup, data, kTimeout);
    Observe(index, *board);
    if (const uint32_t code = StoreBoard(index, *board, before)) {
        return code;
    }
    if (!(slot == before)) {
        if (const uint32_t code = WriteTable()) {
            return code;
        }
    }
    *received = result.length;
    switch (result.status) {
        case fx2::TransferStatus::Done:
            return 0;
        case fx2::TransferStatus::Stalled:
            return KELVOR_ERROR_GEN_FAILURE;
        case fx2::TransferStatus::TimedOut:
            return KELVOR_ERROR_SEM_TIMEOUT;
        case fx2::TransferStatus::Overflow:
            return KELVOR_ERROR_MORE_DATA;
        case fx2::TransferStatus::Gone:
            return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    return KELVOR_ERROR_IO_DEVICE;
}

uint32_t Bus::VendorWrite(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                          std::span<const uint8_t> data) {
    std::vector<uint8_t> copy(data.begin(), data.end());
    size_t received = 0;
    return Request(index, {0x40, request, value, windex, static_cast<uint16_t>(copy.size())}, copy,
                   &received);
}

uint32_t Bus::VendorRead(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                         std::span<uint8_t> buffer, size_t* received) {
    return Request(index, {0xC0, request, value, windex, static_cast<uint16_t>(buffer.size())},
                   buffer, received);
}

}  // namespace simbus
