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

#include "kelvor.h"

namespace simbus {

namespace {

constexpr char kTableFile[] = "bus";
constexpr char kLockFile[] = "lock";
constexpr char kTableMagic[] = "quorvel-sim-bus";
constexpr int kTableVersion = 1;

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) {
        *why = text;
    }
}

uint32_t CodeForErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return KELVOR_ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return KELVOR_ERROR_ACCESS_DENIED;
        case ENOMEM:
            return KELVOR_ERROR_NOT_ENOUGH_MEMORY;
        default:
            return KELVOR_ERROR_IO_DEVICE;
    }
}

bool ReadFile(const std::string& path, std::string* content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    content->clear();
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            return false;
        }
        content->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Readers never see half a file: the content goes to a temporary name first.
bool WriteFileAtomically(const std::string& dir, const std::string& name,
                         const std::string& content) {
    std::string temp = dir + "/.tmp-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temp.c_str(), (dir + "/" + name).c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string TableText(uint64_t nextGeneration) {
    return std::string(kTableMagic) + " " + std::to_string(kTableVersion) + " " +
           std::to_string(nextGeneration) + "\n";
}

std::string SlotLine(unsigned index, uint64_t generation, int64_t returnsAtMs, fx2::UsbIds ids,
                     bool cpuInReset) {
    char line[96];
    std::snprintf(line, sizeof line, "%u %llu %lld %04X %04X %d\n", index,
                  static_cast<unsigned long long>(generation), static_cast<long long>(returnsAtMs),
                  ids.vendor, ids.product, cpuInReset ? 1 : 0);
    return line;
}

std::string BoardFileName(unsigned index) {
    char name[16];
    std::snprintf(name, sizeof name, "board-%02u", index);
    return name;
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
    bool filled = true;
    if (creation == NewBus::WithBareBoard) {
        const fx2::Fx2Board bare;
        filled = WriteFileAtomically(temp, BoardFileName(0), bare.Save()) &&
                 WriteFileAtomically(temp, kTableFile,
                                     TableText(2) + SlotLine(0, 1, 0, bare.Ids(), true));
    } else {
        filled = WriteFileAtomically(temp, kTableFile, TableText(1));
    }
    const int error = errno;
    // Losing the race to another creator is fine: its bus is used.
    if (!filled || rename(temp.c_str(), dir.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
    }
    if (!filled) {
        SetWhy(why, "cannot create the bus directory " + dir + ": " + std::strerror(error));
        return CodeForErrno(error);
    }
    return 0;
}

// Makes sure dir is a directory of this user that nobody else can reach.
uint32_t CheckBusDirectory(const std::string& dir, std::string* why) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        SetWhy(why, ErrnoText("cannot open the bus directory " + dir));
        return CodeForErrno(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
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
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            SetWhy(why, ErrnoText("cannot open the bus directory " + dir));
            return CodeForErrno(errno);
        }
        if (const uint32_t code = CreateBus(dir, creation, why)) {
            return code;
        }
    }
    if (const uint32_t code = CheckBusDirectory(dir, why)) {
        return code;
    }
    const std::string lockPath = dir + "/" + kLockFile;
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    std::unique_ptr<Bus> opened(new Bus(dir, fd, nowMs));
    if (const uint32_t code = opened->ReadTable()) {
        SetWhy(why, "the bus table in " + dir + " is damaged");
        return code;
    }
    opened->Settle();
    *bus = std::move(opened);
    return 0;
}

Bus::Bus(std::string dir, int lockFd, int64_t nowMs)
    : dir_(std::move(dir)), lockFd_(lockFd), nowMs_(nowMs) {}

Bus::~Bus() {
    close(lockFd_);
}

std::string Bus::BoardFile(unsigned index) const {
    return dir_ + "/" + BoardFileName(index);
}

uint32_t Bus::ReadTable() {
    std::string text;
    if (!ReadFile(dir_ + "/" + kTableFile, &text)) {
        // A directory made by hand is an empty bus.
        return errno == ENOENT ? 0 : CodeForErrno(errno);
    }
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    if (!(in >> magic >> version >> nextGeneration_) || magic != kTableMagic ||
        version != kTableVersion) {
        return KELVOR_ERROR_INVALID_DATA;
    }
    unsigned index = 0;
    while (in >> index) {
        Slot slot;
        unsigned vendor = 0, product = 0;
        int reset = 0;
        if (index >= kSlots || slots_[index].used ||
            !(in >> slot.generation >> slot.returnsAtMs >> std::hex >> vendor >> product >>
              std::dec >> reset) ||
            vendor > 0xFFFF || product > 0xFFFF) {
            return KELVOR_ERROR_INVALID_DATA;
        }
        slot.used = true;
        slot.ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
        slot.cpuInReset = reset != 0;
        slots_[index] = slot;
    }
    return in.eof() ? 0 : KELVOR_ERROR_INVALID_DATA;
}

uint32_t Bus::WriteTable() const {
    std::string text = TableText(nextGeneration_);
    for (unsigned i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[i];
        if (!s.used) {
            continue;
        }
        text += SlotLine(i, s.generation, s.returnsAtMs, s.ids, s.cpuInReset);
    }
    return WriteFileAtomically(dir_, kTableFile, text) ? 0 : CodeForErrno(errno);
}

void Bus::Settle() {
    bool changed = false;
    for (Slot& s : slots_) {
        if (s.used && s.returnsAtMs != 0 && nowMs_ >= s.returnsAtMs) {
            s.returnsAtMs = 0;
            s.generation = nextGeneration_++;
            changed = true;
        }
    }
    if (changed) {
        // Another request will settle the bus again when this write fails.
        WriteTable();
    }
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
            boards.push_back({i, s.ids, s.cpuInReset, s.returnsAtMs == 0, s.generation});
        }
    }
    return boards;
}

std::optional<int64_t> Bus::NextReturnMs() const {
    std::optional<int64_t> next;
    for (const Slot& s : slots_) {
        if (s.used && s.returnsAtMs != 0 && (!next || s.returnsAtMs < *next)) {
            next = s.returnsAtMs;
        }
    }
    return next;
}

const Bus::Slot* Bus::PresentSlot(unsigned index) const {
    if (index >= kSlots || !slots_[index].used || slots_[index].returnsAtMs != 0) {
        return nullptr;
    }
    return &slots_[index];
}

uint32_t Bus::Plug(fx2::UsbIds ids, unsigned* index) {
    for (unsigned i = 0; i < kSlots; ++i) {
        if (slots_[i].used) {
            continue;
        }
        if (!WriteFileAtomically(dir_, BoardFileName(i), fx2::Fx2Board(ids).Save())) {
            return CodeForErrno(errno);
        }
        slots_[i] = Slot{true, nextGeneration_++, 0, ids, true};
        if (const uint32_t code = WriteTable()) {
            slots_[i] = Slot{};
            unlink(BoardFile(i).c_str());
            return code;
        }
        *index = i;
        return 0;
    }
    return KELVOR_ERROR_BUSY;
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
    unlink(BoardFile(index).c_str());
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
            unlink(BoardFile(i).c_str());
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

uint32_t Bus::LoadBoard(unsigned index, std::optional<fx2::Fx2Board>* board) const {
    if (PresentSlot(index) == nullptr) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    std::string saved;
    if (!ReadFile(BoardFile(index), &saved)) {
        return CodeForErrno(errno);
    }
    *board = fx2::Fx2Board::Load(saved);
    return *board ? 0 : KELVOR_ERROR_IO_DEVICE;
}

uint32_t Bus::VendorWrite(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                          std::span<const uint8_t> data) {
    std::optional<fx2::Fx2Board> board;
    if (const uint32_t code = LoadBoard(index, &board)) {
        return code;
    }
    if (!board->VendorWrite(request, value, windex, data)) {
        return KELVOR_ERROR_GEN_FAILURE;
    }
    Slot& slot = slots_[index];
    const Slot before = slot;
    // Out of reset, the board drops off the bus and re-enumerates.
    if (const std::optional<fx2::UsbIds> renumerated = board->TakeRenumeration()) {
        slot.ids = *renumerated;
        slot.returnsAtMs = nowMs_ + kRenumerationMs;
    }
    slot.cpuInReset = board->CpuInReset();
    if (!WriteFileAtomically(dir_, BoardFileName(index), board->Save())) {
        slot = before;
        return CodeForErrno(errno);
    }
    if (slot.ids == before.ids && slot.returnsAtMs == before.returnsAtMs &&
        slot.cpuInReset == before.cpuInReset) {
        return 0;
    }
    return WriteTable();
}

uint32_t Bus::VendorRead(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                         std::span<uint8_t> buffer, size_t* received) {
    *received = 0;
    std::optional<fx2::Fx2Board> board;
    if (const uint32_t code = LoadBoard(index, &board)) {
        return code;
    }
    return board->VendorRead(request, value, windex, buffer, received) ? 0
                                                                       : KELVOR_ERROR_GEN_FAILURE;
}

}  // namespace simbus
