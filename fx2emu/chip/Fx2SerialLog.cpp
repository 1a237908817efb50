#include "Fx2SerialLog.h"

#include <span>
#include <string_view>

namespace fx2 {

namespace {

constexpr std::string_view kDroppedKey = "serial-dropped";
// The core's own line of its record, in its saved state.
constexpr std::string_view kCoreKey = "\nserial-out ";

}  // namespace

// The core keeps its record to itself; it gets the newest bytes back through its
// saved state, as a load would give them.
void Fx2SerialLog::Drop(Cpu8051& cpu) {
    const std::string& record = cpu.SerialOutput();
    const size_t drop = record.size() - kKeptBytes;
    const std::string_view kept = std::string_view(record).substr(drop);
    std::string state = cpu.Save();
    const size_t start = state.find(kCoreKey) + kCoreKey.size();
    const size_t end = state.find('\n', start);
    state.replace(start, end - start,
                  text::Hex({reinterpret_cast<const uint8_t*>(kept.data()), kept.size()}));
    if (cpu.Load(state).empty()) {
        dropped_ += drop;
    }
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
