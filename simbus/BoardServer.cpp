#include "BoardServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "ServedBoard.h"

namespace simbus {

namespace {

using protocol::Message;

// The number at key, when it is one of at most max.
std::optional<uint64_t> Number(const Message& request, const char* key, uint64_t max) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_number_integer() ||
        (!it->is_number_unsigned() && it->get<int64_t>() < 0) || it->get<uint64_t>() > max) {
        return std::nullopt;
    }
    return it->get<uint64_t>();
}

std::optional<unsigned> Index(const Message& request) {
    const std::optional<uint64_t> index = Number(request, "index", kSlots - 1);
    return index ? std::optional<unsigned>(static_cast<unsigned>(*index)) : std::nullopt;
}

const std::vector<uint8_t>* Bytes(const Message& request, const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_binary() ? &it->get_binary() : nullptr;
}

bool Flag(const Message& request, const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_boolean() && it->get<bool>();
}

Message Answer(uint32_t code, const std::string& why = {}) {
    Message answer = {{"code", code}};
    if (!why.empty()) {
        answer["why"] = why;
    }
    return answer;
}

Message ViewMessage(const BoardView& view) {
    return {{"index", view.index},
            {"vendor", view.ids.vendor},
            {"product", view.ids.product},
            {"reset", view.cpuInReset},
            {"present", view.present},
            {"ticks", view.ticks},
            {"behind", view.behindMs},
            {"slipped", view.slippedMs},
            {"device", Message::binary(view.device)},
            {"generation", view.generation},
            {"damage", view.damage}};
}

}  // namespace

uint32_t BoardServer::Load(const std::string& dir, BusClock::Monotonic monotonic,
                           std::unique_ptr<BoardServer>* server, std::string* why) {
    const BusFiles files(dir);
    BusTable table;
    if (const uint32_t code = files.ReadTable(&table, why)) {
        return code;
    }
    files.RemoveTemporaries();
    server->reset(new BoardServer(dir, std::move(monotonic), table));
    BoardServer& s = **server;
    for (const auto& [index, slot] : table.boards) {
        std::unique_ptr<fx2::Fx2Board> chip;
        std::string problem;
        if (const uint32_t code = files.LoadBoard(index, &chip, &problem)) {
            s.refused_[index] = Refused{slot, code, problem};
            continue;
        }
        s.boards_[index] = s.Serve(index, std::move(chip), slot);
    }
    return 0;
}

BoardServer::BoardServer(const std::string& dir, BusClock::Monotonic monotonic,
                         const BusTable& table)
    : files_(dir),
      clock_(std::move(monotonic), table.clockHeld, table.clockMs),
      generations_(table.nextGeneration) {}

BoardServer::~BoardServer() = default;

std::unique_ptr<ServedBoard> BoardServer::Serve(unsigned index, std::unique_ptr<fx2::Fx2Board> chip,
                                                BoardSlot slot) {
    return std::make_unique<ServedBoard>(
        index, std::move(chip), std::move(slot), clock_, generations_, [this] { NotifyWatchers(); },
        alive_);
}

std::shared_ptr<ServedBoard> BoardServer::At(unsigned index) const {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return index < kSlots ? boards_[index] : nullptr;
}

Message BoardServer::NotServed(unsigned index) const {
    std::lock_guard<std::mutex> lock(tableMutex_);
    if (refused_[index]) {
        return Answer(refused_[index]->code, refused_[index]->why);
    }
    return Answer(KELVOR_ERROR_DEVICE_NOT_CONNECTED, "no board at index " + std::to_string(index));
}

std::optional<Message> BoardServer::Handle(uint64_t session, const Message& request) {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return std::nullopt;
    }
    const std::string& name = op->get_ref<const std::string&>();
    bool valid = true;
    if (name == "boards") {
        return Boards();
    }
    if (name == "clock") {
        Message answer = Clock(request);
        return answer.is_null() ? std::nullopt : std::optional<Message>(answer);
    }
    if (name == "plug") {
        Message answer = Plug(request, &valid);
        return valid ? std::optional<Message>(answer) : std::nullopt;
    }
    if (name == "control") {
        Message answer = Control(session, request, &valid);
        return valid ? std::optional<Message>(answer) : std::nullopt;
    }
    if (name == "clear") {
        return Unplug(std::nullopt);
    }
    if (name == "save") {
        std::string why;
        const uint32_t code = Save(&why);
        return Answer(code, why);
    }
    if (name == "release" && Flag(request, "all")) {
        EndSession(session);
        return Answer(0);
    }
    const std::optional<unsigned> index = Index(request);
    if (!index) {
        return std::nullopt;
    }
    if (name == "unplug") {
        return Unplug(index);
    }
    if (name == "board") {
        return BoardState(*index);
    }
    const std::shared_ptr<ServedBoard> board = At(*index);
    if (name == "replug") {
        if (!board) {
            return Answer(KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                          "no board at index " + std::to_string(*index));
        }
        board->PowerCycle();
        std::string why;
        const uint32_t code = Save(&why);
        return Answer(code, why);
    }
    if (name == "hold") {
        return board ? Answer(board->Take(session)) : NotServed(*index);
    }
    if (name == "release") {
        if (board) {
            board->Release(session);
        }
        return Answer(0);
    }
    return std::nullopt;
}

void BoardServer::EndSession(uint64_t session) {
    for (unsigned i = 0; i < kSlots; ++i) {
        if (const std::shared_ptr<ServedBoard> board = At(i)) {
            board->Release(session);
        }
    }
}

void BoardServer::AddWatcher(int fd) {
    std::lock_guard<std::mutex> lock(watchersMutex_);
    watchers_.insert(fd);
}

void BoardServer::RemoveWatcher(int fd) {
    std::lock_guard<std::mutex> lock(watchersMutex_);
    watchers_.erase(fd);
}

// A watcher that has not read the last notice yet needs no second one, so a
// full socket is skipped rather than waited for.
void BoardServer::NotifyWatchers() {
    std::lock_guard<std::mutex> lock(watchersMutex_);
    for (const int fd : watchers_) {
        send(fd, &protocol::kChangeNotice, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

Message BoardServer::Boards() const {
    Message boards = Message::array();
    for (unsigned i = 0; i < kSlots; ++i) {
        if (const std::shared_ptr<ServedBoard> board = At(i)) {
            boards.push_back(ViewMessage(board->View()));
            continue;
        }
        std::lock_guard<std::mutex> lock(tableMutex_);
        if (refused_[i]) {
            BoardView view;
            view.index = i;
            view.ids = refused_[i]->slot.ids;
            view.present = refused_[i]->slot.present;
            view.generation = refused_[i]->slot.generation;
            view.damage = refused_[i]->why;
            boards.push_back(ViewMessage(view));
        }
    }
    Message answer = Answer(0);
    answer["boards"] = std::move(boards);
    answer["held"] = clock_.Held();
    answer["clock"] = clock_.NowMs();
    return answer;
}

Message BoardServer::Clock(const Message& request) {
    const auto action = request.find("action");
    if (action == request.end() || !action->is_string()) {
        return nullptr;
    }
    const std::string& name = action->get_ref<const std::string&>();
    uint32_t code = 0;
    if (name == "hold") {
        clock_.Hold();
    } else if (name == "run") {
        clock_.Run();
    } else if (name == "advance") {
        const std::optional<uint64_t> ms = Number(request, "ms", 24ull * 3'600'000);
        if (!ms) {
            return nullptr;
        }
        if (!clock_.Advance(static_cast<int64_t>(*ms))) {
            code = KELVOR_ERROR_INVALID_PARAMETER;
        } else {
            for (unsigned i = 0; i < kSlots; ++i) {
                if (const std::shared_ptr<ServedBoard> board = At(i)) {
                    board->CatchUp();
                }
            }
        }
    } else if (name != "read") {
        return nullptr;
    }
    for (unsigned i = 0; i < kSlots; ++i) {
        if (const std::shared_ptr<ServedBoard> board = At(i)) {
            board->Wake();
        }
    }
    Message answer = Answer(code);
    answer["held"] = clock_.Held();
    answer["clock"] = clock_.NowMs();
    return answer;
}

Message BoardServer::Plug(const Message& request, bool* valid) {
    const std::optional<uint64_t> vendor = Number(request, "vendor", 0xFFFF);
    const std::optional<uint64_t> product = Number(request, "product", 0xFFFF);
    const auto list = request.find("eeproms");
    if (!vendor || !product || list == request.end() || !list->is_array() || list->size() > 2) {
        *valid = false;
        return nullptr;
    }
    std::vector<fx2::Eeprom24> eeproms;
    for (const Message& eeprom : *list) {
        const std::vector<uint8_t>* contents =
            eeprom.is_object() ? Bytes(eeprom, "contents") : nullptr;
        if (contents == nullptr) {
            *valid = false;
            return nullptr;
        }
        const fx2::Eeprom24::Kind kind =
            Flag(eeprom, "small") ? fx2::Eeprom24::k24C02 : fx2::Eeprom24::k24LC128;
        if (contents->size() > kind.size) {
            *valid = false;
            return nullptr;
        }
        eeproms.emplace_back(kind, *contents);
    }
    auto chip = std::make_unique<fx2::Fx2Board>(
        fx2::UsbIds{static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product)},
        std::move(eeproms));
    const std::string state = chip->Save();
    unsigned index = kSlots;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        for (unsigned i = 0; i < kSlots && index == kSlots; ++i) {
            if (!boards_[i] && !refused_[i]) {
                index = i;
            }
        }
        if (index == kSlots) {
            return Answer(KELVOR_ERROR_BUSY,
                          "all " + std::to_string(kSlots) + " indices are taken");
        }
        std::string why;
        if (const uint32_t code = files_.SaveBoard(index, state, &why)) {
            return Answer(code, why);
        }
        BoardSlot slot = ServedBoard::PoweredUp(*chip, generations_++, clock_.NowMs());
        boards_[index] = Serve(index, std::move(chip), std::move(slot));
    }
    std::string why;
    const uint32_t code = SaveTable(&why);
    NotifyWatchers();
    Message answer = Answer(code, why);
    answer["index"] = index;
    return answer;
}

Message BoardServer::Control(uint64_t session, const Message& request, bool* valid) {
    const std::optional<unsigned> index = Index(request);
    const std::optional<uint64_t> type = Number(request, "type", 0xFF);
    const std::optional<uint64_t> number = Number(request, "request", 0xFF);
    const std::optional<uint64_t> value = Number(request, "value", 0xFFFF);
    const std::optional<uint64_t> windex = Number(request, "windex", 0xFFFF);
    const std::optional<uint64_t> length = Number(request, "length", 0xFFFF);
    const std::vector<uint8_t>* out = Bytes(request, "data");
    const bool in = type && (*type & 0x80) != 0;
    if (!index || !type || !number || !value || !windex || !length ||
        (!in && (out == nullptr || out->size() != *length))) {
        *valid = false;
        return nullptr;
    }
    const std::shared_ptr<ServedBoard> board = At(*index);
    if (!board) {
        return NotServed(*index);
    }
    std::vector<uint8_t> data = in ? std::vector<uint8_t>(*length) : *out;
    size_t received = 0;
    const uint32_t code = board->Control(
        Flag(request, "hold") ? session : 0,
        {static_cast<uint8_t>(*type), static_cast<uint8_t>(*number), static_cast<uint16_t>(*value),
         static_cast<uint16_t>(*windex), static_cast<uint16_t>(*length)},
        data, &received);
    Message answer = Answer(code);
    if (in) {
        data.resize(std::min(received, data.size()));
        answer["data"] = Message::binary(std::move(data));
    }
    return answer;
}

Message BoardServer::Unplug(std::optional<unsigned> index) {
    std::vector<std::shared_ptr<ServedBoard>> gone;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        for (unsigned i = 0; i < kSlots; ++i) {
            if ((index && *index != i) || (!boards_[i] && !refused_[i])) {
                continue;
            }
            gone.push_back(std::move(boards_[i]));
            boards_[i].reset();
            refused_[i].reset();
            files_.RemoveBoard(i);
        }
    }
    if (index && gone.empty()) {
        return Answer(KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                      "no board at index " + std::to_string(*index));
    }
    std::string why;
    const uint32_t code = SaveTable(&why);
    NotifyWatchers();
    return Answer(code, why);
}

Message BoardServer::BoardState(unsigned index) const {
    const std::shared_ptr<ServedBoard> board = At(index);
    if (!board) {
        return NotServed(index);
    }
    Message answer = Answer(0);
    answer["state"] = board->State();
    answer["view"] = ViewMessage(board->View());
    return answer;
}

uint32_t BoardServer::Save(std::string* why) {
    std::lock_guard<std::mutex> saving(saveMutex_);
    uint32_t failed = 0;
    for (unsigned i = 0; i < kSlots; ++i) {
        const std::shared_ptr<ServedBoard> board = At(i);
        if (!board) {
            continue;
        }
        BoardSlot slot;
        bool changed = false;
        const std::string state = board->Save(&slot, &changed);
        if (changed) {
            std::string problem;
            if (const uint32_t code = files_.SaveBoard(i, state, &problem); code && !failed) {
                failed = code;
                *why = problem;
            }
        }
    }
    std::string problem;
    if (const uint32_t code = SaveTable(&problem); code && !failed) {
        failed = code;
        *why = problem;
    }
    return failed;
}

uint32_t BoardServer::SaveTable(std::string* why) {
    BusTable table;
    table.clockHeld = clock_.Held();
    table.clockMs = clock_.NowMs();
    for (unsigned i = 0; i < kSlots; ++i) {
        if (const std::shared_ptr<ServedBoard> board = At(i)) {
            table.boards.emplace_back(i, board->Slot());
        } else if (std::lock_guard<std::mutex> lock(tableMutex_); refused_[i]) {
            table.boards.emplace_back(i, refused_[i]->slot);
        }
    }
    table.nextGeneration = generations_;
    return files_.WriteTable(table, why);
}

bool BoardServer::AnyRunning() const {
    for (unsigned i = 0; i < kSlots; ++i) {
        if (const std::shared_ptr<ServedBoard> board = At(i); board && !board->View().cpuInReset) {
            return true;
        }
    }
    return false;
}

}  // namespace simbus
