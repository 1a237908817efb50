#include "SimBus.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "PrivateDirectory.h"
#include "ServerConnection.h"
#include "kelvor.h"

namespace simbus {

namespace {

using protocol::Message;

template <typename T>
T Field(const Message& message, const char* key, T otherwise) {
    const auto it = message.find(key);
    if (it == message.end()) {
        return otherwise;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : otherwise;
    } else {
        return it->is_number() ? it->get<T>() : otherwise;
    }
}

BoardView ViewFrom(const Message& m) {
    BoardView view;
    view.index = Field<unsigned>(m, "index", 0);
    view.ids = {Field<uint16_t>(m, "vendor", 0), Field<uint16_t>(m, "product", 0)};
    view.cpuInReset = Field<bool>(m, "reset", true);
    view.present = Field<bool>(m, "present", false);
    view.ticks = Field<uint64_t>(m, "ticks", 0);
    view.behindMs = Field<int64_t>(m, "behind", 0);
    view.slippedMs = Field<int64_t>(m, "slipped", 0);
    view.generation = Field<uint64_t>(m, "generation", 0);
    if (const auto device = m.find("device"); device != m.end() && device->is_binary()) {
        view.device = device->get_binary();
    }
    if (const auto damage = m.find("damage"); damage != m.end() && damage->is_string()) {
        view.damage = damage->get<std::string>();
    }
    return view;
}

}  // namespace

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

uint32_t Bus::Open(const std::string& dir, NewBus creation, std::unique_ptr<Bus>* bus,
                   std::string* why) {
    bus->reset();
    quorvel::posix::PrivateDirectory busDirectory;
    if (const uint32_t code = OpenBusDirectory(dir, creation, &busDirectory, why)) {
        return code;
    }
    std::unique_ptr<Bus> opened(new Bus(dir));
    Message answer;
    if (const uint32_t code = opened->Call({{"op", "clock"}, {"action", "read"}}, &answer)) {
        if (why != nullptr) {
            *why = opened->why_;
        }
        return code;
    }
    *bus = std::move(opened);
    return 0;
}

uint32_t Bus::Release(const std::string& dir, std::optional<unsigned> index) {
    Message request = {{"op", "release"}};
    if (index) {
        request["index"] = *index;
    } else {
        request["all"] = true;
    }
    Message answer;
    std::string why;
    const uint32_t code = Request(dir, Start::Never, request, &answer, &why);
    if (code == KELVOR_ERROR_FILE_NOT_FOUND) {
        return 0;  // no server, so nothing is held
    }
    return code != 0 ? code : protocol::Code(answer);
}

uint32_t Bus::Call(const Message& request, Message* answer) const {
    why_.clear();
    if (const uint32_t code = Request(dir_, Start::IfNone, request, answer, &why_)) {
        return code;
    }
    why_ = protocol::Why(*answer);
    return protocol::Code(*answer);
}

uint32_t Bus::PresentMask() const {
    uint32_t mask = 0;
    for (const BoardView& board : Boards()) {
        if (board.present) {
            mask |= 1u << board.index;
        }
    }
    return mask;
}

std::vector<BoardView> Bus::Boards() const {
    Message answer;
    std::vector<BoardView> boards;
    if (Call({{"op", "boards"}}, &answer) != 0) {
        return boards;
    }
    if (const auto list = answer.find("boards"); list != answer.end() && list->is_array()) {
        for (const Message& board : *list) {
            if (board.is_object()) {
                boards.push_back(ViewFrom(board));
            }
        }
    }
    return boards;
}

bool Bus::ClockHeld() const {
    Message answer;
    return Call({{"op", "clock"}, {"action", "read"}}, &answer) == 0 &&
           Field<bool>(answer, "held", false);
}

int64_t Bus::ClockMs() const {
    Message answer;
    return Call({{"op", "clock"}, {"action", "read"}}, &answer) == 0
               ? Field<int64_t>(answer, "clock", 0)
               : 0;
}

uint32_t Bus::Clock(const char* action, int64_t ms) {
    Message request = {{"op", "clock"}, {"action", action}};
    if (ms > 0) {
        request["ms"] = ms;
    }
    Message answer;
    return Call(request, &answer);
}

uint32_t Bus::HoldClock() {
    return Clock("hold");
}

uint32_t Bus::RunClock() {
    return Clock("run");
}

uint32_t Bus::AdvanceClock(int64_t ms) {
    if (ms <= 0) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    return Clock("advance", ms);
}

std::unique_ptr<fx2::Fx2Board> Bus::Board(unsigned index, std::string* why) const {
    Message answer;
    const uint32_t code = Call({{"op", "board"}, {"index", index}}, &answer);
    const auto state = answer.find("state");
    if (code != 0 || state == answer.end() || !state->is_string()) {
        if (why != nullptr) {
            *why = why_.empty() ? "no board at index " + std::to_string(index) : why_;
        }
        return nullptr;
    }
    std::string problem;
    std::unique_ptr<fx2::Fx2Board> board =
        fx2::Fx2Board::Load(state->get_ref<const std::string&>(), &problem);
    if (!board && why != nullptr) {
        *why = "the board server sent a board this program cannot read: " + problem;
    }
    return board;
}

uint32_t Bus::Save() {
    Message answer;
    return Call({{"op", "save"}}, &answer);
}

uint32_t Bus::Plug(fx2::UsbIds ids, unsigned* index, std::vector<fx2::Eeprom24> eeproms) {
    Message list = Message::array();
    for (const fx2::Eeprom24& eeprom : eeproms) {
        list.push_back({{"small", eeprom.Type() == fx2::Eeprom24::k24C02},
                        {"contents", Message::binary(eeprom.Contents())}});
    }
    Message answer;
    const uint32_t code =
        Call({{"op", "plug"}, {"vendor", ids.vendor}, {"product", ids.product}, {"eeproms", list}},
             &answer);
    if (code == 0) {
        *index = Field<unsigned>(answer, "index", 0);
    }
    return code;
}

uint32_t Bus::Replug(unsigned index) {
    Message answer;
    return Call({{"op", "replug"}, {"index", index}}, &answer);
}

uint32_t Bus::Unplug(unsigned index) {
    if (index >= kSlots) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    Message answer;
    return Call({{"op", "unplug"}, {"index", index}}, &answer);
}

uint32_t Bus::UnplugAll() {
    Message answer;
    return Call({{"op", "clear"}}, &answer);
}

uint32_t Bus::ProductId(unsigned index, uint32_t* productId) const {
    for (const BoardView& board : Boards()) {
        if (board.index == index && board.present) {
            *productId = board.ids.product;
            return 0;
        }
    }
    return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
}

uint32_t Bus::VendorWrite(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                          std::span<const uint8_t> data, Hold hold) {
    if (index >= kSlots) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    Message answer;
    return Call({{"op", "control"},
                 {"index", index},
                 {"type", 0x40},
                 {"request", request},
                 {"value", value},
                 {"windex", windex},
                 {"length", data.size()},
                 {"data", Message::binary(std::vector<uint8_t>(data.begin(), data.end()))},
                 {"hold", hold == Hold::Take}},
                &answer);
}

uint32_t Bus::VendorRead(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                         std::span<uint8_t> buffer, size_t* received, Hold hold) {
    *received = 0;
    if (index >= kSlots) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    Message answer;
    const uint32_t code = Call({{"op", "control"},
                                {"index", index},
                                {"type", 0xC0},
                                {"request", request},
                                {"value", value},
                                {"windex", windex},
                                {"length", buffer.size()},
                                {"hold", hold == Hold::Take}},
                               &answer);
    if (const auto data = answer.find("data"); data != answer.end() && data->is_binary()) {
        const std::vector<uint8_t>& bytes = data->get_binary();
        const size_t n = std::min(bytes.size(), buffer.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        *received = n;
    }
    return code;
}

}  // namespace simbus
