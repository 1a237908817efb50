#include <cstdio>

#include "Cpu8051.h"
#include "Cpu8051Registers.h"
#include "Cpu8051Serial.h"

// The core's state as versioned text, one "key value" line per field in a
// fixed order, in the board's state file's pieces (Fx2Text). Loading checks
// every field before anything changes.
namespace fx2 {

namespace {

constexpr std::string_view kMagic = "cpu8051";
constexpr std::string_view kVersion = "1";

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Numbers separated by single spaces, each below limit.
bool Numbers(std::string_view text, std::span<uint64_t> values, uint64_t limit) {
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t space = text.find(' ');
        if ((space == std::string_view::npos) != (i + 1 == values.size()) ||
            !text::Number(text.substr(0, space), values[i]) || values[i] >= limit) {
            return false;
        }
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return true;
}

}  // namespace

std::string Cpu8051::Save() const {
    std::set<uint16_t> sfrs;
    for (unsigned i = 0; i < 256; ++i) {
        if (s_.unmodelledSfrs.test(i)) {
            sfrs.insert(static_cast<uint16_t>(i));
        }
    }
    char line[160];
    std::string text = std::string(kMagic) + ' ' + std::string(kVersion) + '\n';
    std::snprintf(line, sizeof line, "pc %04X\n", s_.pc);
    text += line;
    text.append("iram ").append(text::Hex(s_.iram)).append("\nsfr ");
    text.append(text::Hex(s_.sfr)).append("\n");
    std::snprintf(line, sizeof line,
                  "cpucs %02X\nin-service %u\nhold %u\ntimer-clocks %u %u %u\nserial %u %u\n"
                  "cycles %llu\ninstructions %llu\n",
                  s_.cpucs, s_.inService, s_.holdInterrupts ? 1u : 0u, s_.timerClocks[0],
                  s_.timerClocks[1], s_.timerClocks[2], s_.serialUnit, s_.serialRemaining,
                  static_cast<unsigned long long>(s_.cycles),
                  static_cast<unsigned long long>(s_.instructions));
    text += line;
    text.append("serial-out ").append(text::Hex(Bytes(s_.serialOut))).append("\n");
    text.append("unmodelled-sfrs ").append(text::List(sfrs)).append("\n");
    text.append("unmodelled-addresses ").append(text::List(s_.unmodelledAddresses)).append("\n");
    text.append("fault ").append(s_.fault).append("\n");
    return text;
}

std::string Cpu8051::Load(std::string_view saved) {
    text::Lines in(saved);
    const std::string why = Load(in);
    return why.empty() ? why : "processor state, line " + std::to_string(in.Line()) + ": " + why;
}

std::string Cpu8051::Load(text::Lines& in) {
    Cpu8051State st;
    std::string_view v;
    uint64_t n = 0;
    if (!in.Next(kMagic, v) || v != kVersion) {
        return "not a version 1 processor state";
    }
    if (!in.Next("pc", v) || v.size() != 4 || !text::Number(v, n, 16)) {
        return "bad program counter";
    }
    st.pc = static_cast<uint16_t>(n);
    if (!in.Next("iram", v) || !text::FromHex(v, st.iram)) {
        return "internal RAM must be 256 bytes in hex";
    }
    if (!in.Next("sfr", v) || !text::FromHex(v, st.sfr)) {
        return "SFRs must be 128 bytes in hex";
    }
    for (unsigned i = 0; i < 128; ++i) {
        const CoreSfr& reg = CoreSfrs()[i];
        const uint8_t fixed = reg.owned ? static_cast<uint8_t>(~reg.writable) : 0xFF;
        if ((st.sfr[i] & fixed) != (reg.owned ? reg.reset & fixed : 0)) {
            return "an SFR holds bits the chip keeps fixed";
        }
    }
    if (!in.Next("cpucs", v) || v.size() != 2 || !text::Number(v, n, 16) ||
        (n & ~uint64_t{kCpucsWritable}) != (kCpucsReset & ~kCpucsWritable)) {
        return "bad CPUCS";
    }
    st.cpucs = static_cast<uint8_t>(n);
    if (!in.Next("in-service", v) || !text::Number(v, n) || n > 3) {
        return "bad interrupt levels in service";
    }
    st.inService = static_cast<uint8_t>(n);
    if (!in.Next("hold", v) || !text::Number(v, n) || n > 1) {
        return "bad interrupt hold";
    }
    st.holdInterrupts = n == 1;
    uint64_t clocks[3] = {};
    if (!in.Next("timer-clocks", v) || !Numbers(v, clocks, 12)) {
        return "bad timer clocks";
    }
    for (unsigned t = 0; t < 3; ++t) {
        st.timerClocks[t] = static_cast<uint32_t>(clocks[t]);
    }
    uint64_t serial[2] = {};
    if (!in.Next("serial", v) || !Numbers(v, serial, 11 * 64 + 1) || serial[0] > kSerialTimer2 ||
        (serial[0] == kSerialIdle) != (serial[1] == 0)) {
        return "bad serial port state";
    }
    st.serialUnit = static_cast<uint8_t>(serial[0]);
    st.serialRemaining = static_cast<uint32_t>(serial[1]);
    if (!in.Next("cycles", v) || !text::Number(v, st.cycles) || !in.Next("instructions", v) ||
        !text::Number(v, st.instructions)) {
        return "bad cycle or instruction count";
    }
    std::vector<uint8_t> serialOut;
    if (!in.Next("serial-out", v) || !text::FromHex(v, serialOut)) {
        return "bad serial output";
    }
    st.serialOut.assign(serialOut.begin(), serialOut.end());
    std::set<uint16_t> sfrs;
    if (!in.Next("unmodelled-sfrs", v) || !text::FromList(v, sfrs)) {
        return "bad list of unmodelled SFRs";
    }
    for (const uint16_t a : sfrs) {
        if (a < 0x80 || a > 0xFF || CoreSfrs()[a - 0x80].owned) {
            return "bad list of unmodelled SFRs";
        }
        st.unmodelledSfrs.set(a);
    }
    if (!in.Next("unmodelled-addresses", v) || !text::FromList(v, st.unmodelledAddresses)) {
        return "bad list of unmodelled addresses";
    }
    if (!in.Next("fault", v)) {
        return "fault line expected";
    }
    st.fault = std::string(v);
    if (!in.Done()) {
        return "the fault line is the last";
    }
    s_ = std::move(st);
    Reconsider();
    return {};
}

}  // namespace fx2
