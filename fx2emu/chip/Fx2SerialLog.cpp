#include "Fx2SerialLog.h"

#include <string_view>

namespace fx2 {

namespace {

constexpr std::string_view kDroppedKey = "serial-dropped";

}  // namespace

void Fx2SerialLog::Drop(Cpu8051& cpu) {
    const size_t drop = cpu.SerialOutput().size() - kKeptBytes;
    cpu.DropSerialOutput(drop);
    dropped_ += drop;
}

std::string Fx2SerialLog::Save() const {
    return std::string(kDroppedKey) + ' ' + std::to_string(dropped_) + '\n';
}

std::string Fx2SerialLog::Load(text::Lines& in) {
    std::string_view v;
    if (!in.Next(kDroppedKey, v) || !text::Number(v, dropped_)) {
        return "bad count of dropped serial output";
    }
    return {};
}

}  // namespace fx2
