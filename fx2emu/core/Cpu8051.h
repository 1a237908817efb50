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
#include "Cpu8051Sfr.h"
#include "Fx2Protocol.h"
#include "Fx2Text.h"

namespace fx2 {

// Code and data share the on-chip RAM at 0x0000-0x3FFF.
inline constexpr size_t kCodeRamSize = size_t{MAIN_RAM.last} + 1;
static_assert(MAIN_RAM.first == 0);
// The INT2 vector, where autovectoring firmware keeps an LJMP into its jump table.
inline constexpr uint16_t kAutovectorJump = 0x0043;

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
    uint64_t Cycles() const { return s_.cycles; }
    uint64_t Instructions() const { return s_.instructions; }
    // 12, 24 or 48 MHz from CPUCS.
    uint32_t ClockHz() const;
    const std::string& SerialOutput() const { return s_.serialOut; }
    // SFRs and memory addresses the firmware touched that nothing models.
    const std::bitset<256>& UnmodelledSfrs() const { return s_.unmodelledSfrs; }
    const std::set<uint16_t>& UnmodelledAddresses() const { return s_.unmodelledAddresses; }

    // Interrupt requests from the USB engine (INT2) and the FIFO/GPIF or pin (INT4).
    void RaiseInt2();
    void RaiseInt4();
    // INT2 autovectoring: while set, an LJMP at 0x0043 takes this as its low
    // address byte (INT2IVEC); the board sets it from INTSETUP.AV2EN.
    void SetAutovector(std::optional<uint8_t> low) { autovector_ = low ? *low : -1; }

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
    uint8_t ReadDirect(uint8_t a) { return a < 0x80 ? s_.iram[a] : ReadSfr(a); }
    void WriteDirect(uint8_t a, uint8_t v);
    bool ReadBit(uint8_t bit);
    void WriteBit(uint8_t bit, bool value);
    uint8_t ReadCode(uint16_t address);
    uint8_t ReadXdata(uint16_t address);
    void WriteXdata(uint16_t address, uint8_t value);
    void Push(uint8_t value);
    uint8_t Pop();
    void Stop(std::string why);

    bool Carry() const { return s_.sfr[0x50] & 0x80; }
    void SetCarry(bool c) { s_.sfr[0x50] = (s_.sfr[0x50] & 0x7F) | (c ? 0x80 : 0); }
    void Add(uint8_t value, bool carryIn);
    void Subb(uint8_t value);
    void DecimalAdjust();

    // One instruction whose opcode was fetched from at; returns its cycles.
    uint32_t Execute(uint8_t op, uint16_t at);
    uint16_t ActiveDptr() const;
    void SetActiveDptr(uint16_t value);

    // Interrupts, timers and the serial port (Cpu8051Peripherals.cpp).
    void TakeInterrupt();
    void Advance(uint32_t clocks);
    void StartTransmit(uint8_t value);
    void SerialTick(unsigned unit, uint32_t count);
    void Reconsider();

    Cpu8051Bus& bus_;
    uint8_t* ram_;
    Cpu8051State s_;
    uint16_t current_ = 0;       // address of the instruction being executed
    bool interruptsOn_ = false;  // EA: requests are looked at between instructions
    bool clocked_ = false;       // a timer or the serial port counts
    int autovector_ = -1;        // INT2IVEC while autovectoring, else -1
};

}  // namespace fx2
