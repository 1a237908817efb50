#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "Cpu8051Bus.h"
#include "Cpu8051Registers.h"
#include "Cpu8051Sfr.h"
#include "Fx2Protocol.h"
#include "Fx2Text.h"

namespace fx2 {

// Code and data share the on-chip RAM at 0x0000-0x3FFF.
inline constexpr size_t kCodeRamSize = size_t{MAIN_RAM.last} + 1;
static_assert(MAIN_RAM.first == 0);
// The INT2 and INT4 vectors, where autovectoring firmware keeps an LJMP into its
// jump table; the chip may supply that LJMP's low address byte (Cpu8051Bus).
inline constexpr uint16_t kInt2Vector = 0x0043;
inline constexpr uint16_t kInt4Vector = 0x0053;

enum class StopReason {
    InstructionLimit,
    CycleLimit,
    StopAddress,
    Fault,  // reserved opcode, fetch outside code RAM, stack wrap: see Fault()
};

struct RunLimits {
    uint64_t instructions = std::numeric_limits<uint64_t>::max();
    uint64_t cycles = std::numeric_limits<uint64_t>::max();
    std::optional<uint16_t> stopAt;  // stop before executing this address
};

// Everything the core keeps; saved and loaded as a whole.
struct Cpu8051State {
    uint16_t pc = 0;
    std::array<uint8_t, 256> iram{};
    std::array<uint8_t, 128> sfr{};  // the core's own SFRs, by address - 0x80
    uint8_t cpucs = 0;
    uint8_t inService = 0;                  // bit 0: a low-priority handler runs, bit 1: a high one
    bool holdInterrupts = false;            // RETI or an IE/IP write: one more instruction first
    std::array<uint32_t, 3> timerClocks{};  // clocks toward each timer's next count
    uint8_t serialUnit = 0;                 // what clocks the byte being sent (SerialUnit)
    uint32_t serialRemaining = 0;           // of that unit until TI
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    std::string serialOut;
    std::bitset<256> unmodelledSfrs;
    std::set<uint16_t> unmodelledAddresses;
    std::string fault;
};

// The FX2's 8051: four clocks per instruction cycle, dual data pointer, MPAGE,
// extended interrupts, timers 0-2 and serial port 0 transmit. Code RAM is the
// board's array; other XDATA and foreign SFRs go through the bus.
class Cpu8051 {
public:
    Cpu8051(Cpu8051Bus& bus, std::span<uint8_t, kCodeRamSize> ram);

    // Registers to their reset values, PC 0; code RAM is left alone.
    void Reset();
    StopReason Run(const RunLimits& limits);

    // Why the core stopped for good ("" while it can run).
    const std::string& Fault() const { return s_.fault; }

    uint16_t Pc() const { return s_.pc; }
    uint8_t A() const { return s_.sfr[sfr::ACC - 0x80]; }
    uint8_t Psw() const;
    uint8_t Sp() const { return s_.sfr[0x01]; }
    uint16_t Dptr() const;
    uint8_t Iram(uint8_t address) const { return s_.iram[address]; }
    // An SFR as firmware reads it.
    uint8_t ReadSfr(uint8_t address);
    void WriteSfr(uint8_t address, uint8_t value);
    // Also in the middle of a run, as the bus sees it.
    uint64_t Cycles() const { return lookAt_ - static_cast<uint64_t>(countdown_); }
    uint64_t Instructions() const { return s_.instructions; }
    // 12, 24 or 48 MHz from CPUCS.
    uint32_t ClockHz() const;
    const std::string& SerialOutput() const { return s_.serialOut; }
    // Forgets the oldest count bytes of that record (all of it when shorter).
    void DropSerialOutput(size_t count) { s_.serialOut.erase(0, count); }
    // SFRs and memory addresses the firmware touched that nothing models.
    const std::bitset<256>& UnmodelledSfrs() const { return s_.unmodelledSfrs; }
    const std::set<uint16_t>& UnmodelledAddresses() const { return s_.unmodelledAddresses; }

    // Interrupt requests from the USB engine (INT2) and the FIFO/GPIF or pin (INT4).
    void RaiseInt2();
    void RaiseInt4();

    std::string Save() const;
    // Empty on success; else why the text was refused, naming its line (the
    // core is unchanged).
    std::string Load(std::string_view saved);
    // The same from the lines of a larger text, whose rest it must be; the
    // reason names no line, in.Line() is the one refused.
    std::string Load(text::Lines& in);

private:
    uint8_t& Acc() { return s_.sfr[0x60]; }
    uint8_t& Reg(unsigned n) { return s_.iram[(s_.sfr[0x50] & 0x18) + n]; }
    // The SFRs firmware reads and writes as storage, with nothing to catch up or
    // to look at; false for the others.
    bool ReadPlainSfr(uint8_t address, uint8_t& value) const {
        const unsigned i = address - 0x80u;
        value = s_.sfr[i];
        return kCoreSfrs[i].plainRead;
    }
    bool WritePlainSfr(uint8_t address, uint8_t value) {
        const unsigned i = address - 0x80u;
        const CoreSfr& reg = kCoreSfrs[i];
        if (!reg.plainWrite) {
            return false;
        }
        s_.sfr[i] = static_cast<uint8_t>((value & reg.writable) | (reg.reset & ~reg.writable));
        return true;
    }
    uint8_t ReadSpecialSfr(uint8_t address);
    void WriteSpecialSfr(uint8_t address, uint8_t value);
    // What the run loop keeps in registers while instructions run. Work out of
    // line sees them in the members: it may read the counts (the timers, the
    // bus) or bring the next look closer.
    struct Counts {
        int64_t countdown;
        uint64_t instructions;
    };
    void Flush(const Counts& counts) {
        countdown_ = counts.countdown;
        s_.instructions = counts.instructions;
    }
    uint8_t ReadSfrIn(uint8_t address, Counts& counts) {
        uint8_t value = 0;
        if (!ReadPlainSfr(address, value)) {
            Flush(counts);
            value = ReadSpecialSfr(address);
            counts.countdown = countdown_;
        }
        return value;
    }
    void WriteSfrIn(uint8_t address, uint8_t value, Counts& counts) {
        if (!WritePlainSfr(address, value)) {
            Flush(counts);
            WriteSpecialSfr(address, value);
            counts.countdown = countdown_;
        }
    }
    uint8_t ReadCode(uint16_t address);
    uint8_t ReadOtherXdata(uint16_t address);
    void WriteOtherXdata(uint16_t address, uint8_t value);
    // at: the instruction's address, for the message when the stack wraps.
    void Push(uint8_t value, uint16_t at) {
        const uint8_t sp = ++s_.sfr[sfr::SP - 0x80];
        if (sp == 0) [[unlikely]] {
            StackWrapped(true, at);
        }
        s_.iram[sp] = value;
    }
    uint8_t Pop(uint16_t at) {
        const uint8_t sp = s_.sfr[sfr::SP - 0x80]--;
        if (sp == 0) [[unlikely]] {
            StackWrapped(false, at);
        }
        return s_.iram[sp];
    }
    void StackWrapped(bool overflow, uint16_t at);
    void Stop(std::string why);

    bool Carry() const { return s_.sfr[0x50] & 0x80; }
    void SetCarry(bool c) { s_.sfr[0x50] = (s_.sfr[0x50] & 0x7F) | (c ? 0x80 : 0); }
    void Add(uint8_t value, bool carryIn);
    void Subb(uint8_t value);
    void DecimalAdjust();

    unsigned ActiveDptrLow() const {
        return (s_.sfr[sfr::DPS - 0x80] & 1) ? sfr::DPL1 - 0x80 : sfr::DPL0 - 0x80;
    }
    uint16_t ActiveDptr() const {
        const unsigned lo = ActiveDptrLow();
        return static_cast<uint16_t>(s_.sfr[lo] | s_.sfr[lo + 1] << 8);
    }
    void SetActiveDptr(uint16_t value) {
        const unsigned lo = ActiveDptrLow();
        s_.sfr[lo] = static_cast<uint8_t>(value);
        s_.sfr[lo + 1] = static_cast<uint8_t>(value >> 8);
    }

    // The run loop counts the cycles down to the next look between instructions
    // and checks nothing else on the way. Whatever needs a look sooner (an
    // interrupt request, an enable or RETI, a change to the timers) attends.
    // Look is true, with the reason, when the run stops there.
    bool Look(StopReason& why);
    // Look after the instruction that runs now.
    void Attend() {
        if (countdown_ > 0) {
            lookAt_ -= static_cast<uint64_t>(countdown_);
            countdown_ = 0;
        }
    }
    // The countdown to the next look: the nearest of the run's limits, the next
    // peripheral event, and at once with a stop address or after an interrupt.
    // It also ends before the next instruction could run past the code RAM: the
    // PC plus the countdown stays at most kRunsTo (no instruction has more bytes
    // than cycles, and a jump checks it), so every instruction started before
    // the look begins at 0x3FFD or below.
    void Schedule(bool now);
    static constexpr uint64_t kRunsTo = kCodeRamSize - 2;

    // Interrupts, timers and the serial port (Cpu8051Peripherals.cpp).
    bool TakeInterrupt();
    // The state was replaced (reset, load): time and events start from it.
    void Reconsider();
    // The timers and the serial port brought up to the cycle count.
    void CatchUp();
    // After a change to what they do: which of them count, and when they next
    // set a flag. The run looks before the next instruction: Look calls it, or
    // the register write that changed them attends.
    void Replan();
    void StartTransmit(uint8_t value);
    void SerialTick(unsigned unit, uint64_t count);

    Cpu8051Bus& bus_;
    uint8_t* ram_;
    Cpu8051State s_;
    // The cycle count is lookAt_ - countdown_, also between runs (s_.cycles is
    // brought up to date when a run ends).
    int64_t countdown_ = 0;  // cycles to the next look
    uint64_t lookAt_ = 0;    // the cycle count at that look
    uint64_t instructionEnd_ = 0;
    uint64_t cycleEnd_ = 0;
    int stopAt_ = -1;
    uint64_t caughtUp_ = 0;   // the cycle count the timers and the serial port stand at
    uint64_t nextEvent_ = 0;  // the cycle count at which one of them next sets a flag
    bool clocked_ = false;    // a timer or the serial port counts
};

}  // namespace fx2
