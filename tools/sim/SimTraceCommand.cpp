#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Cpu8051Disassembly.h"
#include "Cpu8051Standalone.h"
#include "ExitStatus.h"
#include "FirmwareDownload.h"
#include "SimArguments.h"
#include "SimCommands.h"
#include "SimSession.h"
#include "Utils.h"

// quorvel-sim trace: a HEX image on the 8051 core alone, an instruction a line.
namespace quorvel {

namespace {

struct TraceOptions {
    std::string file;
    uint64_t count = 1000;
    std::string until;  // when given
    bool untilGiven = false;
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
int RunTrace(const TraceOptions& options, SimSession& session) {
    std::vector<FirmwareRecord> records;
    HexProblem problem;
    if (!ConvertHexImage(ReadWholeFile(options.file), records, &problem)) {
        return session.Refuse(options.file + ": " + HexProblemText(problem));
    }
    const std::optional<uint16_t> until =
        options.untilGiven ? std::optional<uint16_t>(ReadHex16(options.until)) : std::nullopt;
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
    std::ostream& out = session.Out();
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

}  // namespace

void AddTraceCommand(CLI::App& app, SimSession& session) {
    const auto options = std::make_shared<TraceOptions>();
    CLI::App* trace = app.add_subcommand(
        "trace", "Run a HEX image on the 8051 core alone and print each instruction");
    trace->add_option("FILE", options->file, "Intel HEX image")->required();
    trace->add_option("-n,--count", options->count, "Instructions to run at most")
        ->capture_default_str()
        ->check(Whole("a number of instructions", 0, std::numeric_limits<uint64_t>::max()));
    CLI::Option* until =
        trace->add_option("--until", options->until, "Stop in front of this address, hexadecimal")
            ->check(Hex16());
    trace->add_flag("-q,--quiet", options->quiet, "No line per instruction");
    trace->callback([&session, options, until] {
        options->untilGiven = until->count() > 0;
        session.Finish(RunTrace(*options, session));
    });
}

}  // namespace quorvel
