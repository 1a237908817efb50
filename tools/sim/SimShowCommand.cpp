#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "CountedText.h"
#include "EepromImage.h"
#include "ExitStatus.h"
#include "Fx2Board.h"
#include "SimArguments.h"
#include "SimBus.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "Utils.h"

// quorvel-sim show: a board's processor, board time, USB state, IDs as the host
// enumerated them, pins, EEPROMs, and the registers its firmware touched that
// the model leaves out.
namespace quorvel {

namespace {

std::string Ids(fx2::UsbIds ids) {
    return Hex(ids.vendor, 4) + ":" + Hex(ids.product, 4);
}

std::string Processor(const fx2::Fx2Board& board) {
    const fx2::Cpu8051& cpu = board.Cpu();
    if (board.CpuInReset()) {
        return "cpu: reset\n";
    }
    std::string line = "cpu: " + std::string(cpu.Fault().empty() ? "running" : "stopped") + ", " +
                       std::to_string(cpu.ClockHz() / 1'000'000) + " MHz, PC " + Hex(cpu.Pc(), 4) +
                       "\n";
    if (!cpu.Fault().empty()) {
        line += "stopped: " + cpu.Fault() + "\n";
    }
    return line;
}

// A board held in reset has no use for the bus clock, so it is never behind.
std::string Time(const simbus::BoardView& view, const fx2::Fx2Board& board) {
    char line[128];
    std::snprintf(line, sizeof line, "board time: %.3f s",
                  static_cast<double>(board.Ticks()) / fx2::kTicksPerSecond);
    std::string text = line;
    if (!board.CpuInReset()) {
        std::snprintf(line, sizeof line, ", %lld ms behind, %lld ms slipped",
                      static_cast<long long>(view.behindMs),
                      static_cast<long long>(view.slippedMs));
        text += line;
    }
    return text + "\n";
}

std::string Usb(const simbus::BoardView& view, const fx2::Fx2Board& board) {
    const fx2::Fx2Usb& usb = board.Usb();
    std::string line = "usb: " + std::string(usb.Attached() ? "attached" : "off the bus");
    line += usb.Renumerated() ? ", re-enumerated" : ", the chip's own device";
    line += board.Configuration() != 0 ? ", configuration " + std::to_string(board.Configuration())
                                       : std::string(", not configured");
    line += ", address " + std::to_string(usb.Address()) + "\n";
    line += "ids: " + (view.present ? Ids(view.ids) : std::string("none, not enumerated")) +
            " (bare " + Ids(board.BareIds()) + ")\n";
    if (!view.device.empty()) {
        line += "device descriptor:";
        for (const uint8_t b : view.device) {
            line.append(" ").append(Hex(b, 2));
        }
        line += "\n";
    }
    return line;
}

std::string Pins(const fx2::Fx2Board& board) {
    std::string line = "pins:";
    for (unsigned p = 0; p < fx2::Fx2Ports::kCount; ++p) {
        line += std::string(p ? "," : "") + " " + static_cast<char>('A' + p) +
                " out=" + Hex(board.Ports().latch[p], 2) + " oe=" + Hex(board.Ports().oe[p], 2);
    }
    return line + "\n";
}

// One line per EEPROM on the I2C bus: which chip, and what the boot ROM finds there.
std::string Eeproms(const fx2::Fx2Board& board) {
    std::string text;
    for (const fx2::Eeprom24& eeprom : board.I2c().Targets()) {
        const bool small = eeprom.Type() == fx2::Eeprom24::k24C02;
        const std::string described = DescribeEeprom(ReadEepromImage(eeprom.Contents()));
        text.append("eeprom: ").append(small ? "24C02" : "24LC128").append(" at 0x");
        text.append(Hex(eeprom.Type().address, 2)).append(": ");
        text.append(described.substr(0, described.find('\n'))).append("\n");
    }
    return text;
}

std::string Unmodelled(const fx2::Fx2Board& board) {
    std::string none, idle, stored;
    for (unsigned a = 0x80; a < 0x100; ++a) {
        if (board.Cpu().UnmodelledSfrs().test(a)) {
            none += " SFR " + Hex(a, 2);
        }
        if (board.IdleSfrs().test(a)) {
            idle += " SFR " + Hex(a, 2);
        }
    }
    for (const uint16_t a : board.Cpu().UnmodelledAddresses()) {
        none += " XDATA " + Hex(a, 4);
    }
    for (const uint16_t a : board.Usb().StoredOnly()) {
        stored.append(" ").append(Hex(a, 4));
    }
    std::string text;
    text += none.empty() ? "" : "not modelled, touched:" + none + "\n";
    text += idle.empty() ? "" : "fixed idle values, read:" + idle + "\n";
    text += stored.empty() ? "" : "stored without effect:" + stored + "\n";
    return text;
}

// The bytes the board keeps of its serial output, and how many older ones it dropped.
std::string Serial(const fx2::Fx2Board& board) {
    const uint64_t dropped = board.SerialDropped();
    return "serial: " + Counted(board.Cpu().SerialOutput().size(), "byte") +
           (dropped == 0 ? "" : ", " + Counted(dropped, "earlier byte") + " dropped") + "\n";
}

std::string Report(const simbus::BoardView& view, const fx2::Fx2Board& board) {
    return "board " + std::to_string(view.index) + "\n" + Processor(board) + Time(view, board) +
           Usb(view, board) + Pins(board) + Eeproms(board) + Serial(board) + Unmodelled(board);
}

}  // namespace

void AddShowCommand(CLI::App& app, SimSession& session) {
    const auto index = std::make_shared<unsigned>(0);
    CLI::App* show = app.add_subcommand(
        "show", "The board's processor, board time, USB state, IDs, pins, unmodelled registers");
    AddIndexArgument(show, *index);
    show->callback([&session, index] {
        session.OnBus([&](simbus::Bus& bus) {
            const std::unique_ptr<fx2::Fx2Board> board = session.BoardAt(bus, *index);
            if (!board) {
                return kExitDeviceFailure;
            }
            for (const simbus::BoardView& view : bus.Boards()) {
                if (view.index == *index) {
                    session.Out() << Report(view, *board);
                }
            }
            return kExitSuccess;
        });
    });
}

}  // namespace quorvel
