#include <algorithm>
#include <cstdio>

#include "Fx2Board.h"
#include "Fx2Text.h"

// The board's state file: "fx2-board 5", the board's lines, the I2C bus's, the
// USB engine's, the endpoints', the autopointers' and the chip's own device's
// (version 5), then the processor's own lines to the end. Version 4, still
// read, had none of the endpoints' lines; version 3 no count of dropped serial
// output either.
namespace fx2 {

namespace {

constexpr std::string_view kMagic = "fx2-board";
constexpr std::string_view kVersion = "5";
constexpr std::string_view kVersionWithoutEndpoints = "4";
constexpr std::string_view kVersionWithoutSerialDropped = "3";

std::string Ids(UsbIds ids) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X %04X", ids.vendor, ids.product);
    return text;
}

// The number of the first line of saved that starts with "key ", counting from 1.
unsigned LineOf(std::string_view saved, std::string_view key) {
    unsigned line = 1;
    for (size_t at = 0; at < saved.size(); ++line) {
        const size_t eol = std::min(saved.find('\n', at), saved.size());
        const std::string_view text = saved.substr(at, eol - at);
        if (text.size() > key.size() && text.substr(0, key.size()) == key &&
            text[key.size()] == ' ') {
            return line;
        }
        at = eol + 1;
    }
    return line;
}

bool ParseIds(std::string_view v, UsbIds& ids) {
    uint64_t vendor = 0, product = 0;
    if (v.size() != 9 || v[4] != ' ' || !text::Number(v.substr(0, 4), vendor, 16) ||
        !text::Number(v.substr(5), product, 16)) {
        return false;
    }
    ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

}  // namespace

std::string Fx2Board::Save() const {
    std::string out = std::string(kMagic) + ' ' + std::string(kVersion) + '\n';
    out += "bare-ids " + Ids(bareIds_) + '\n';
    out += "bare-device " + Ids({bareDevice_, 0}).substr(0, 4) + '\n';
    out += "reset " + std::to_string(inReset_) + '\n';
    out += "configuration " + std::to_string(configuration_) + '\n';
    out += "ticks " + std::to_string(ticks_) + '\n';
    out += "ram " + text::Hex(main_) + '\n';
    out += "scratch " + text::Hex(scratch_) + '\n';
    out += "ports " + text::Hex(ports_.latch) + ' ' + text::Hex(ports_.oe) + '\n';
    std::set<uint16_t> idle;
    for (unsigned i = 0; i < 256; ++i) {
        if (idleSfrs_.test(i)) {
            idle.insert(static_cast<uint16_t>(i));
        }
    }
    out += "idle-sfrs " + text::List(idle) + '\n';
    out += serialLog_.Save();
    out += i2c_.Save();
    out += usb_.Save();
    out += endpoints_.Save();
    out += autopointers_.Save();
    out += usb_.SaveRevision();
    out += "alternate " + std::to_string(alternate_) + '\n';
    out += cpu_.Save();
    return out;
}

std::unique_ptr<Fx2Board> Fx2Board::Load(std::string_view saved, std::string* why) {
    text::Lines in(saved);
    std::string_view v;
    const auto refuse = [&](const std::string& what) {
        *why = "line " + std::to_string(in.Line()) + ": " + what;
        return nullptr;
    };
    if (!in.Next(kMagic, v)) {
        *why = "not an FX2 board's state";
        return nullptr;
    }
    const bool withEndpoints = v == kVersion;
    const bool withSerialDropped = withEndpoints || v == kVersionWithoutEndpoints;
    if (!withSerialDropped && v != kVersionWithoutSerialDropped) {
        *why = "an FX2 board's state of version " + std::string(v) +
               ", which this version cannot read";
        return nullptr;
    }
    auto board = std::make_unique<Fx2Board>();
    uint64_t n = 0;
    if (!in.Next("bare-ids", v) || !ParseIds(v, board->bareIds_)) {
        return refuse("bad bare IDs");
    }
    if (!in.Next("bare-device", v) || v.size() != 4 || !text::Number(v, n, 16)) {
        return refuse("bad bare device release");
    }
    board->bareDevice_ = static_cast<uint16_t>(n);
    if (!in.Next("reset", v) || (v != "0" && v != "1")) {
        return refuse("bad reset state");
    }
    board->inReset_ = v == "1";
    if (!in.Next("configuration", v) || !text::Number(v, n) || n > 255) {
        return refuse("bad configuration");
    }
    board->configuration_ = static_cast<uint8_t>(n);
    if (!in.Next("ticks", v) || !text::Number(v, board->ticks_)) {
        return refuse("bad board time");
    }
    if (board->ticks_ > kMaxTicks) {
        return refuse("board time beyond a century");
    }
    if (!in.Next("ram", v) || !text::FromHex(v, board->main_)) {
        return refuse("RAM must be 16384 bytes in hex");
    }
    if (!in.Next("scratch", v) || !text::FromHex(v, board->scratch_)) {
        return refuse("scratch RAM must be 512 bytes in hex");
    }
    if (!in.Next("ports", v) || v.size() != 21 || v[10] != ' ' ||
        !text::FromHex(v.substr(0, 10), board->ports_.latch) ||
        !text::FromHex(v.substr(11), board->ports_.oe)) {
        return refuse("bad port state");
    }
    std::set<uint16_t> idle;
    if (!in.Next("idle-sfrs", v) || !text::FromList(v, idle)) {
        return refuse("bad list of idle SFRs");
    }
    for (const uint16_t sfr : idle) {
        if (sfr < 0x80 || sfr > 0xFF) {
            return refuse("bad list of idle SFRs");
        }
        board->idleSfrs_.set(sfr);
    }
    if (withSerialDropped) {
        if (const std::string serial = board->serialLog_.Load(in); !serial.empty()) {
            return refuse(serial);
        }
    }
    if (const std::string i2c = board->i2c_.Load(in); !i2c.empty()) {
        return refuse(i2c);
    }
    if (const std::string usb = board->usb_.Load(in); !usb.empty()) {
        return refuse(usb);
    }
    // Older boards keep their endpoints, autopointers and REVID as after reset.
    if (withEndpoints) {
        if (const std::string endpoints = board->endpoints_.Load(in); !endpoints.empty()) {
            return refuse(endpoints);
        }
        if (const std::string autopointers = board->autopointers_.Load(in); !autopointers.empty()) {
            return refuse(autopointers);
        }
        if (const std::string revid = board->usb_.LoadRevision(in); !revid.empty()) {
            return refuse(revid);
        }
        if (!in.Next("alternate", v) || !text::Number(v, n) || n > 3) {
            return refuse("bad alternate setting");
        }
        board->alternate_ = static_cast<uint8_t>(n);
    }
    if (const std::string cpu = board->cpu_.Load(in); !cpu.empty()) {
        return refuse(cpu);
    }
    // Counts a board cannot have reached in its own time, which would also keep
    // its runs from ending where the counters saturate.
    const auto refuseAt = [&](unsigned line, const std::string& what) {
        *why = "line " + std::to_string(line) + ": " + what;
        return nullptr;
    };
    const Cpu8051& cpu = board->cpu_;
    if (cpu.Cycles() > board->ticks_ / kMinTicksPerCycle) {
        return refuseAt(LineOf(saved, "cycles"),
                        "more processor cycles than the board's time holds");
    }
    if (cpu.Instructions() > cpu.Cycles()) {
        return refuseAt(LineOf(saved, "instructions"), "more instructions than cycles");
    }
    // A file of a firmware that printed before the log was bounded.
    board->serialLog_.Bound(board->cpu_);
    return board;
}

}  // namespace fx2
