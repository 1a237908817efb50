#include "Cpu8051.h"

#include <algorithm>
#include <cstdio>

#include "Cpu8051Opcodes.h"

namespace fx2 {

namespace {

constexpr uint8_t kPsw = sfr::PSW - 0x80;
// The longest countdown: a run without limits still looks now and then.
constexpr uint64_t kLongestCountdown = uint64_t{1} << 30;

bool Parity(uint8_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

std::string At(const char* what, uint16_t address) {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%04X", what, address);
    return text;
}

}  // namespace

Cpu8051::Cpu8051(Cpu8051Bus& bus, std::span<uint8_t, kCodeRamSize> ram)
    : bus_(bus), ram_(ram.data()) {
    Reset();
}

void Cpu8051::Reset() {
    s_ = Cpu8051State{};
    for (unsigned i = 0; i < 128; ++i) {
        s_.sfr[i] = kCoreSfrs[i].reset;
    }
    s_.cpucs = kCpucsReset;
    Reconsider();
}

uint8_t Cpu8051::Psw() const {
    return (s_.sfr[kPsw] & 0xFE) | Parity(A());
}

uint16_t Cpu8051::Dptr() const {
    return ActiveDptr();
}

uint32_t Cpu8051::ClockHz() const {
    switch ((s_.cpucs & kCpucsClkspd) >> 3) {
        case 1:
            return 24'000'000;
        case 2:
            return 48'000'000;
        default:
            return 12'000'000;  // 00, and the reserved 11
    }
}

uint8_t Cpu8051::ReadSfr(uint8_t address) {
    uint8_t value = 0;
    return ReadPlainSfr(address, value) ? value : ReadSpecialSfr(address);
}

void Cpu8051::WriteSfr(uint8_t address, uint8_t value) {
    if (!WritePlainSfr(address, value)) {
        WriteSpecialSfr(address, value);
    }
}

uint8_t Cpu8051::ReadSpecialSfr(uint8_t address) {
    const unsigned i = address - 0x80u;
    if (kCoreSfrs[i].owned) {
        if (address == sfr::PSW) {
            return Psw();
        }
        CatchUp();  // a timer's count
        return s_.sfr[i];
    }
    uint8_t value = 0;
    if (!bus_.ReadSfr(address, value)) {
        s_.unmodelledSfrs.set(address);
        return 0;
    }
    return value;
}

void Cpu8051::WriteSpecialSfr(uint8_t address, uint8_t value) {
    const unsigned i = address - 0x80u;
    const CoreSfr& reg = kCoreSfrs[i];
    if (!reg.owned) {
        if (!bus_.WriteSfr(address, value)) {
            s_.unmodelledSfrs.set(address);
        }
        return;
    }
    CatchUp();
    s_.sfr[i] = static_cast<uint8_t>((value & reg.writable) | (reg.reset & ~reg.writable));
    switch (address) {
        case sfr::SBUF0:
            StartTransmit(value);
            break;
        case sfr::IE:
        case sfr::IP:
        case sfr::EIE:
        case sfr::EIP:
            s_.holdInterrupts = true;
            break;
        default:
            break;
    }
    Replan();
    // A request, its enable or its priority may have changed.
    Attend();
}

uint8_t Cpu8051::ReadCode(uint16_t address) {
    if (address < kCodeRamSize) {
        return ram_[address];
    }
    // Nothing but the on-chip RAM holds code on a board without external memory.
    s_.unmodelledAddresses.insert(address);
    return 0;
}

uint8_t Cpu8051::ReadOtherXdata(uint16_t address) {
    if (address == REG_CPUCS) {
        return s_.cpucs;
    }
    uint8_t value = 0;
    if (!bus_.ReadXdata(address, value)) {
        s_.unmodelledAddresses.insert(address);
        return 0;
    }
    return value;
}

void Cpu8051::WriteOtherXdata(uint16_t address, uint8_t value) {
    if (address == REG_CPUCS) {
        // The reset bit belongs to the host; firmware sets the clock and its output.
        s_.cpucs = static_cast<uint8_t>((s_.cpucs & ~kCpucsWritable) | (value & kCpucsWritable));
    } else if (!bus_.WriteXdata(address, value)) {
        s_.unmodelledAddresses.insert(address);
    }
}

void Cpu8051::StackWrapped(bool overflow, uint16_t at) {
    Stop(At(overflow ? "stack overflow: SP wrapped from 0xFF to 0x00 at"
                     : "stack underflow: SP wrapped from 0x00 to 0xFF at",
            at));
}

void Cpu8051::Stop(std::string why) {
    if (s_.fault.empty()) {
        s_.fault = std::move(why);
    }
}

bool Cpu8051::Look(StopReason& why) {
    if (!s_.fault.empty()) {
        why = StopReason::Fault;
        return true;
    }
    if (Cycles() >= nextEvent_) {
        CatchUp();
    }
    if (s_.instructions >= instructionEnd_) {
        why = StopReason::InstructionLimit;
        return true;
    }
    if (Cycles() >= cycleEnd_) {
        why = StopReason::CycleLimit;
        return true;
    }
    // Interrupts are looked at again at the next boundary: after the one
    // instruction a hold lets through, and after entering a handler (one of
    // higher priority may follow at once).
    bool again = false;
    if (s_.holdInterrupts) {
        s_.holdInterrupts = false;
        again = true;
    } else if ((s_.sfr[sfr::IE - 0x80u] & sfr::IE_EA) && TakeInterrupt()) {
        if (!s_.fault.empty()) {
            why = StopReason::Fault;
            return true;
        }
        if (Cycles() >= nextEvent_) {
            CatchUp();
        }
        again = true;
    }
    const uint16_t at = s_.pc;
    if (at == stopAt_) {
        why = StopReason::StopAddress;
        return true;
    }
    if (at > kCodeRamSize - 3 &&
        (at >= kCodeRamSize || at + kOpcodes[ram_[at]].length > kCodeRamSize)) {
        Stop(At("program left the code RAM (0x0000-0x3FFF) at", at));
        why = StopReason::Fault;
        return true;
    }
    Schedule(again || stopAt_ >= 0);
    return false;
}

void Cpu8051::Schedule(bool now) {
    const uint64_t cycles = Cycles();
    uint64_t at = cycles;
    if (!now && s_.pc < kRunsTo) {
        // Every instruction takes a cycle at least.
        const uint64_t left =
            std::min({instructionEnd_ - s_.instructions, kLongestCountdown, kRunsTo - s_.pc});
        at = std::min({cycleEnd_, nextEvent_, cycles + left});
    }
    lookAt_ = at;
    countdown_ = static_cast<int64_t>(at - cycles);
}

}  // namespace fx2
