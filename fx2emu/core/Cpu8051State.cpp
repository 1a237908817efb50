#include <charconv>
#include <cstdio>
#include <vector>

#include "Cpu8051.h"
#include "Cpu8051Registers.h"
#include "Cpu8051Serial.h"

// The core's state as versioned text, one "key value" line per field in a
// fixed order. Loading checks every field before anything changes.
namespace fx2 {

namespace {

constexpr std::string_view kMagic = "cpu8051 1";

std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::string HexList(const std::vector<unsigned>& values) {
    if (values.empty()) {
        return "-";
    }
    std::string text;
    for (const unsigned v : values) {
        char item[8];
        std::snprintf(item, sizeof item, "%s%X", text.empty() ? "" : ",", v);
        text += item;
    }
    return text;
}

bool Number(std::string_view text, uint64_t& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool Bytes(std::string_view text, std::span<uint8_t> out) {
    if (text.size() != out.size() * 2) {
        return false;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t v = 0;
        if (!Number(text.substr(i * 2, 2), v, 16)) {
            return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool List(std::string_view text, unsigned limit, std::vector<unsigned>& out) {
    if (text == "-") {
        return true;
    }
    while (true) {
        const size_t comma = text.find(',');
        uint64_t v = 0;
        if (!Number(text.substr(0, comma), v, 16) || v > limit ||
            (!out.empty() && v <= out.back())) {
            return false;
        }
        out.push_back(static_cast<unsigned>(v));
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

// The lines of the text, each split into its key and the rest.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The value of the next line, which must carry this key.
    bool Next(std::string_view key, std::string_view& value) {
        if (text_.empty()) {
            return false;
        }
        const size_t eol = text_.find('\n');
        std::string_view line = text_.substr(0, eol);
        text_.remove_prefix(eol == std::string_view::npos ? text_.size() : eol + 1);
        ++line_;
        if (line.substr(0, key.size()) != key ||
            (line.size() > key.size() && line[key.size()] != ' ')) {
            return false;
        }
        value = line.size() > key.size() ? line.substr(key.size() + 1) : std::string_view{};
        return true;
    }
    bool AtEnd() const { return text_.empty(); }
    unsigned Line() const { return line_; }

private:
    std::string_view text_;
    unsigned line_ = 0;
};

}  // namespace

std::string Cpu8051::Save() const {
    std::vector<unsigned> sfrs;
    for (unsigned i = 0; i < 256; ++i) {
        if (s_.unmodelledSfrs.test(i)) {
            sfrs.push_back(i);
        }
    }
    const std::vector<unsigned> addresses(s_.unmodelledAddresses.begin(),
                                          s_.unmodelledAddresses.end());
    char line[160];
    std::string text(kMagic);
    text += '\n';
    std::snprintf(line, sizeof line, "pc %04X\n", s_.pc);
    text += line;
    text += "iram " + Hex(s_.iram) + "\nsfr " + Hex(s_.sfr) + '\n';
    std::snprintf(line, sizeof line,
                  "cpucs %02X\nin-service %u\nhold %u\ntimer-clocks %u %u %u\nserial %u %u\n"
                  "cycles %llu\ninstructions %llu\n",
                  s_.cpucs, s_.inService, s_.holdInterrupts ? 1u : 0u, s_.timerClocks[0],
                  s_.timerClocks[1], s_.timerClocks[2], s_.serialUnit, s_.serialRemaining,
                  static_cast<unsigned long long>(s_.cycles),
                  static_cast<unsigned long long>(s_.instructions));
    text += line;
    text += "serial-out " +
            Hex({reinterpret_cast<const uint8_t*>(s_.serialOut.data()), s_.serialOut.size()}) +
            '\n';
    text += "unmodelled-sfrs " + HexList(sfrs) + "\nunmodelled-addresses " + HexList(addresses) +
            "\nfault " + s_.fault + '\n';
    return text;
}

std::string Cpu8051::Load(std::string_view saved) {
    Reader in(saved);
    Cpu8051State st;
    std::string_view v;
    uint64_t n = 0;
    const auto refuse = [&in](const char* why) {
        return "processor state, line " + std::to_string(in.Line()) + ": " + why;
    };
    if (!in.Next("cpu8051", v) || v != kMagic.substr(8)) {
        return "processor state: not a version 1 processor state";
    }
    if (!in.Next("pc", v) || v.size() != 4 || !Number(v, n, 16)) {
        return refuse("bad program counter");
    }
    st.pc = static_cast<uint16_t>(n);
    if (!in.Next("iram", v) || !Bytes(v, st.iram)) {
        return refuse("internal RAM must be 256 bytes in hex");
    }
    if (!in.Next("sfr", v) || !Bytes(v, st.sfr)) {
        return refuse("SFRs must be 128 bytes in hex");
    }
    for (unsigned i = 0; i < 128; ++i) {
        const CoreSfr& reg = CoreSfrs()[i];
        const uint8_t fixed = reg.owned ? static_cast<uint8_t>(~reg.writable) : 0xFF;
        if ((st.sfr[i] & fixed) != (reg.owned ? reg.reset & fixed : 0)) {
            return refuse("an SFR holds bits the chip keeps fixed");
        }
    }
    if (!in.Next("cpucs", v) || v.size() != 2 || !Number(v, n, 16) ||
        (n & ~uint64_t{kCpucsWritable}) != (kCpucsReset & ~kCpucsWritable)) {
        return refuse("bad CPUCS");
    }
    st.cpucs = static_cast<uint8_t>(n);
    if (!in.Next("in-service", v) || !Number(v, n) || n > 3) {
        return refuse("bad interrupt levels in service");
    }
    st.inService = static_cast<uint8_t>(n);
    if (!in.Next("hold", v) || !Number(v, n) || n > 1) {
        return refuse("bad interrupt hold");
    }
    st.holdInterrupts = n == 1;
    if (!in.Next("timer-clocks", v)) {
        return refuse("timer clocks expected");
    }
    for (unsigned t = 0; t < 3; ++t) {
        const size_t space = v.find(' ');
        if (!Number(v.substr(0, space), n) || n >= 12 || (t < 2) == (space == v.npos)) {
            return refuse("bad timer clocks");
        }
        st.timerClocks[t] = static_cast<uint32_t>(n);
        v.remove_prefix(space == v.npos ? v.size() : space + 1);
    }
    if (!in.Next("serial", v)) {
        return refuse("serial port state expected");
    }
    const size_t space = v.find(' ');
    uint64_t remaining = 0;
    if (space == v.npos || !Number(v.substr(0, space), n) || n > kSerialTimer2 ||
        !Number(v.substr(space + 1), remaining) || remaining > 11 * 64 ||
        (n == kSerialIdle) != (remaining == 0)) {
        return refuse("bad serial port state");
    }
    st.serialUnit = static_cast<uint8_t>(n);
    st.serialRemaining = static_cast<uint32_t>(remaining);
    if (!in.Next("cycles", v) || !Number(v, st.cycles) || !in.Next("instructions", v) ||
        !Number(v, st.instructions)) {
        return refuse("bad cycle or instruction count");
    }
    if (!in.Next("serial-out", v) || v.size() % 2 != 0) {
        return refuse("bad serial output");
    }
    st.serialOut.resize(v.size() / 2);
    if (!Bytes(v, {reinterpret_cast<uint8_t*>(st.serialOut.data()), st.serialOut.size()})) {
        return refuse("bad serial output");
    }
    std::vector<unsigned> list;
    if (!in.Next("unmodelled-sfrs", v) || !List(v, 0xFF, list)) {
        return refuse("bad list of unmodelled SFRs");
    }
    for (const unsigned a : list) {
        if (a < 0x80 || CoreSfrs()[a - 0x80].owned) {
            return refuse("bad list of unmodelled SFRs");
        }
        st.unmodelledSfrs.set(a);
    }
    list.clear();
    if (!in.Next("unmodelled-addresses", v) || !List(v, 0xFFFF, list)) {
        return refuse("bad list of unmodelled addresses");
    }
    st.unmodelledAddresses.insert(list.begin(), list.end());
    if (!in.Next("fault", v) || !in.AtEnd()) {
        return refuse("fault line expected last");
    }
    st.fault = std::string(v);
    s_ = std::move(st);
    Reconsider();
    return {};
}

}  // namespace fx2
