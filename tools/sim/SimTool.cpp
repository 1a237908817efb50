#include "SimTool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Cpu8051Disassembly.h"
#include "Cpu8051Standalone.h"
#include "Errors.h"
#include "ExitStatus.h"
#include "FirmwareDownload.h"
#include "SimBus.h"
#include "SimToolShow.h"
#include "Utils.h"
#include "kelvor.h"

namespace quorvel {

namespace {

uint16_t ReadId(const std::string& text) {
    const int32_t id = StrToInt("$" + text);
    if (id < 0 || id > 0xFFFF) {
        throw ConvertError("'" + text + "' is not a 16-bit hexadecimal ID");
    }
    return static_cast<uint16_t>(id);
}

struct TraceOptions {
    std::string file;
    uint64_t count = 1000;
    std::string until;
    bool quiet = false;
};

std::string TraceLine(fx2::Cpu8051Standalone& board) {
    fx2::Cpu8051& cpu = board.Cpu();
    const uint16_t pc = cpu.Pc();
    const std::span<const uint8_t> code =
        std::span<const uint8_t>(board.Ram()).subspan(std::min<size_t>(pc, fx2::kCodeRamSize));
    const std::span<const uint8_t> instruction =
        code.first(code.empty() ? 0 : std::min<size_t>(fx2::kOpcodes[code[0]].length, code.size()));
    std::string bytes;
    for (const uint8_t b : instruction) {
        bytes.append(bytes.empty() ? "" : " ").append(Hex(b, 2));
    }
    char line[128];
    std::snprintf(line, sizeof line, "%04X  %-8s  %-21s  A=%02X PSW=%02X SP=%02X DPTR=%04X\n", pc,
                  bytes.c_str(), fx2::Disassemble(pc, instruction).c_str(), cpu.A(), cpu.Psw(),
                  cpu.Sp(), cpu.Dptr());
    return line;
}

// Runs a HEX image on the 8051 core alone, printing one line per instruction,
// then the serial output, why it stopped and what it touched that is not modelled.
int RunTrace(const TraceOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<FirmwareRecord> records;
    HexProblem problem;
    if (!ConvertHexImage(ReadWholeFile(options.file), records, &problem)) {
        err << "quorvel-sim: " << options.file << ": " << HexProblemText(problem) << '\n';
        return kExitUsage;
    }
    std::optional<uint16_t> until;
    if (!options.until.empty()) {
        until = ReadId(options.until);
    }
    fx2::Cpu8051Standalone board;
    for (const FirmwareRecord& r : records) {
        for (size_t i = 0; i < r.data.size(); ++i) {
            const uint32_t a = r.address + i;
            if (a < fx2::kCodeRamSize) {
                board.Ram()[a] = r.data[i];
            } else {
                board.Scratch()[a - fx2::SCRATCH_RAM.first] = r.data[i];
            }
        }
    }
    fx2::Cpu8051& cpu = board.Cpu();
    cpu.Reset();
    fx2::StopReason why = fx2::StopReason::InstructionLimit;
    if (options.quiet) {
        why = cpu.Run({.instructions = options.count, .stopAt = until});
    } else {
        for (uint64_t n = 0; n < options.count; ++n) {
            if (until && cpu.Pc() == *until) {
                why = fx2::StopReason::StopAddress;
                break;
            }
            out << TraceLine(board);
            why = cpu.Run({.instructions = 1, .stopAt = {}});
            if (why == fx2::StopReason::Fault) {
                break;
            }
        }
    }
    out << "serial: \"" << cpu.SerialOutput() << "\"\n";
    out << "stopped: "
        << (why == fx2::StopReason::Fault ? cpu.Fault()
            : why == fx2::StopReason::StopAddress
                ? "at " + Hex(cpu.Pc(), 4)
                : "after " + std::to_string(options.count) + " instructions")
        << '\n';
    char time[96];
    std::snprintf(time, sizeof time, "%llu instructions, %llu cycles, %.6f s at %u MHz\n",
                  static_cast<unsigned long long>(cpu.Instructions()),
                  static_cast<unsigned long long>(cpu.Cycles()),
                  static_cast<double>(cpu.Cycles()) * 4 / cpu.ClockHz(), cpu.ClockHz() / 1'000'000);
    out << time;
    std::string unmodelled;
    for (unsigned a = 0x80; a < 0x100; ++a) {
        if (cpu.UnmodelledSfrs().test(a)) {
            unmodelled += " SFR " + Hex(a, 2);
        }
    }
    for (const uint16_t a : cpu.UnmodelledAddresses()) {
        unmodelled += " XDATA " + Hex(a, 4);
    }
    if (!unmodelled.empty()) {
        out << "not modelled, touched:" << unmodelled << '\n';
    }
    return why == fx2::StopReason::Fault ? kExitDeviceFailure : kExitSuccess;
}

struct EepromChoice {
    std::string file;
    bool empty = false;
    bool small = false;
};

// The EEPROM a board is plugged with: none, erased, or a file's bytes.
std::vector<fx2::Eeprom24> EepromsFor(const EepromChoice& choice) {
    if (choice.file.empty() && !choice.empty) {
        return {};
    }
    const fx2::Eeprom24::Kind kind = choice.small ? fx2::Eeprom24::k24C02 : fx2::Eeprom24::k24LC128;
    std::vector<uint8_t> contents;
    if (!choice.file.empty()) {
        const ByteString bytes = ReadWholeFile(choice.file);
        if (bytes.size() > kind.size) {
            std::string message = choice.file;
            message.append(" holds ").append(std::to_string(bytes.size()));
            message.append(" bytes, more than the EEPROM's ").append(std::to_string(kind.size));
            throw Error(message);
        }
        contents.assign(bytes.begin(), bytes.end());
    }
    return {fx2::Eeprom24(kind, std::move(contents))};
}

int Fail(std::ostream& err, uint32_t code, const std::string& why) {
    err << "quorvel-sim: " << (why.empty() ? std::string(TrimBlanks(SystemErrorText(code))) : why)
        << '\n';
    return kExitDeviceFailure;
}

}  // namespace

int RunQuorvelSim(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Plugs, unplugs and shows simulated FX2 boards on the bus libkelvor-sim.so shares.",
        "quorvel-sim"};
    app.set_version_flag("--version", std::string("quorvel-sim ") + QUORVEL_VERSION);
    app.require_subcommand(1);
    app.footer("The bus is the directory $QUORVEL_SIM_BUS, else $XDG_RUNTIME_DIR/quorvel-sim.");

    std::string vid = Hex(fx2::BARE_VENDOR_ID, 4);
    std::string pid = Hex(fx2::BARE_PRODUCT_ID, 4);
    unsigned index = 0;
    CLI::App* plug = app.add_subcommand("plug", "Plug in a board; prints its index");
    CLI::Option* vidOption =
        plug->add_option("--vid", vid, "Vendor ID of a bare board, hexadecimal")
            ->capture_default_str();
    CLI::Option* pidOption =
        plug->add_option("--pid", pid, "Product ID of a bare board, hexadecimal")
            ->capture_default_str();
    EepromChoice eeprom;
    CLI::Option* eepromOption = plug->add_option(
        "--eeprom", eeprom.file, "Boot from an EEPROM holding this file's bytes from address 0");
    CLI::Option* emptyOption =
        plug->add_flag("--empty-eeprom", eeprom.empty, "Boot from an erased EEPROM");
    plug->add_flag("--small-eeprom", eeprom.small,
                   "The EEPROM is a 256-byte 24C02 at I2C address 0x50 (one-byte addresses), "
                   "not a 16 KB 24LC128 at 0x51");
    eepromOption->excludes(emptyOption)->excludes(vidOption)->excludes(pidOption);
    emptyOption->excludes(vidOption)->excludes(pidOption);
    CLI::App* replug = app.add_subcommand(
        "replug", "Power-cycle the board at INDEX: it resets and boots from its EEPROM");
    replug->add_option("INDEX", index, "Device index")->required()->check(CLI::Range(0, 31));
    CLI::App* unplug = app.add_subcommand("unplug", "Unplug the board at INDEX");
    unplug->add_option("INDEX", index, "Device index")->required()->check(CLI::Range(0, 31));
    CLI::App* list = app.add_subcommand(
        "list", "One line per board: INDEX: VID=XXXX PID=XXXX CPU=running|reset");
    app.add_subcommand("clear", "Unplug every board");
    CLI::App* show = app.add_subcommand(
        "show", "The board's processor, board time, USB state, IDs, pins, unmodelled registers");
    show->add_option("INDEX", index, "Device index")->required()->check(CLI::Range(0, 31));
    CLI::App* serial =
        app.add_subcommand("serial", "What the board's firmware sent on serial port 0");
    serial->add_option("INDEX", index, "Device index")->required()->check(CLI::Range(0, 31));
    CLI::App* clock =
        app.add_subcommand("clock", "Hold, run or advance the bus clock (board time)");
    clock->require_subcommand(1);
    CLI::App* hold = clock->add_subcommand("hold", "Stop board time where it is");
    CLI::App* run = clock->add_subcommand("run", "Let board time follow the clock again");
    unsigned advanceMs = 0;
    CLI::App* advance = clock->add_subcommand("advance", "Run a held clock on by MS milliseconds");
    advance->add_option("MS", advanceMs, "Milliseconds of board time")
        ->required()
        ->check(CLI::Range(1u, 3'600'000u));
    TraceOptions trace;
    CLI::App* traceCommand = app.add_subcommand(
        "trace", "Run a HEX image on the 8051 core alone and print each instruction");
    traceCommand->add_option("FILE", trace.file, "Intel HEX image")->required();
    traceCommand->add_option("-n,--count", trace.count, "Instructions to run at most")
        ->capture_default_str();
    traceCommand->add_option("--until", trace.until, "Stop in front of this address, hexadecimal");
    traceCommand->add_flag("-q,--quiet", trace.quiet, "No line per instruction");

    fx2::UsbIds ids;
    std::vector<fx2::Eeprom24> eeproms;
    try {
        app.parse(argc, argv);
        ids = {ReadId(vid), ReadId(pid)};
        eeproms = EepromsFor(eeprom);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return status == 0 ? kExitSuccess : kExitUsage;
    } catch (const Error& e) {
        err << "quorvel-sim: " << e.what() << '\n';
        return kExitUsage;
    }

    if (app.get_subcommands().front() == traceCommand) {
        try {
            return RunTrace(trace, out, err);
        } catch (const std::exception& e) {
            err << "quorvel-sim: " << e.what() << '\n';
            return kExitUsage;
        }
    }

    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    const std::string dir = simbus::BusDirectory();
    if (const uint32_t code =
            simbus::Bus::Open(dir, simbus::NewBus::Empty, simbus::NowMs(), &bus, &why)) {
        return Fail(err, code, why);
    }
    const CLI::App* command = app.get_subcommands().front();
    uint32_t code = 0;
    if (command == plug) {
        unsigned plugged = 0;
        code = bus->Plug(ids, &plugged, std::move(eeproms));
        if (code == 0) {
            out << plugged << '\n';
        } else if (code == KELVOR_ERROR_BUSY) {
            return Fail(err, code, "all " + std::to_string(simbus::kSlots) + " indices are taken");
        }
    } else if (command == unplug || command == replug) {
        code = command == unplug ? bus->Unplug(index) : bus->Replug(index);
        if (code == KELVOR_ERROR_DEVICE_NOT_CONNECTED) {
            return Fail(err, code, "no board at index " + std::to_string(index));
        }
    } else if (command == show || command == serial) {
        std::unique_ptr<fx2::Fx2Board> board = bus->Board(index, &why);
        if (!board) {
            return Fail(err, KELVOR_ERROR_DEVICE_NOT_CONNECTED, why);
        }
        for (const simbus::BoardView& view : bus->Boards()) {
            if (view.index == index) {
                out << (command == show ? BoardReport(view, *board) : board->Cpu().SerialOutput());
            }
        }
    } else if (command == clock) {
        const CLI::App* what = clock->get_subcommands().front();
        if (what == advance && !bus->ClockHeld()) {
            err << "quorvel-sim: the clock runs; hold it first (quorvel-sim clock hold)\n";
            return kExitUsage;
        }
        code = what == hold  ? bus->HoldClock()
               : what == run ? bus->RunClock()
                             : bus->AdvanceClock(advanceMs);
        if (code == 0) {
            out << "clock " << (bus->ClockHeld() ? "held" : "runs") << " at " << bus->ClockMs()
                << " ms\n";
        }
    } else if (command == list) {
        for (const simbus::BoardView& board : bus->Boards()) {
            out << board.index << ": VID=" << Hex(board.ids.vendor, 4)
                << " PID=" << Hex(board.ids.product, 4)
                << " CPU=" << (board.cpuInReset ? "reset" : "running") << '\n';
        }
    } else {
        code = bus->UnplugAll();
    }
    return code == 0 ? kExitSuccess : Fail(err, code, "");
}

}  // namespace quorvel
