#include "Cpu8051.h"

#include <cstdio>

#include "Cpu8051Opcodes.h"
#include "Cpu8051Registers.h"

namespace fx2 {

namespace {

constexpr uint8_t kPsw = sfr::PSW - 0x80;
constexpr uint8_t kSp = sfr::SP - 0x80;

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
        s_.sfr[i] = CoreSfrs()[i].reset;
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

uint16_t Cpu8051::ActiveDptr() const {
    const unsigned lo = (s_.sfr[sfr::DPS - 0x80] & 1) ? sfr::DPL1 - 0x80 : sfr::DPL0 - 0x80;
    return static_cast<uint16_t>(s_.sfr[lo] | s_.sfr[lo + 1] << 8);
}

void Cpu8051::SetActiveDptr(uint16_t value) {
    const unsigned lo = (s_.sfr[sfr::DPS - 0x80] & 1) ? sfr::DPL1 - 0x80 : sfr::DPL0 - 0x80;
    s_.sfr[lo] = static_cast<uint8_t>(value);
    s_.sfr[lo + 1] = static_cast<uint8_t>(value >> 8);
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
    const unsigned i = address - 0x80u;
    if (CoreSfrs()[i].owned) {
        return address == sfr::PSW ? Psw() : s_.sfr[i];
    }
    uint8_t value = 0;
    if (!bus_.ReadSfr(address, value)) {
        s_.unmodelledSfrs.set(address);
        return 0;
    }
    return value;
}

void Cpu8051::WriteSfr(uint8_t address, uint8_t value) {
    const unsigned i = address - 0x80u;
    const CoreSfr& reg = CoreSfrs()[i];
    if (!reg.owned) {
        if (!bus_.WriteSfr(address, value)) {
            s_.unmodelledSfrs.set(address);
        }
        return;
    }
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
            Reconsider();
            break;
        case sfr::TCON:
        case sfr::TMOD:
        case sfr::T2CON:
        case sfr::SCON0:
            Reconsider();
            break;
        default:
            break;
    }
}

void Cpu8051::WriteDirect(uint8_t a, uint8_t v) {
    if (a < 0x80) {
        s_.iram[a] = v;
    } else {
        WriteSfr(a, v);
    }
}

bool Cpu8051::ReadBit(uint8_t bit) {
    const uint8_t a = bit < 0x80 ? 0x20 + (bit >> 3) : bit & 0xF8;
    return (ReadDirect(a) >> (bit & 7)) & 1;
}

void Cpu8051::WriteBit(uint8_t bit, bool value) {
    const uint8_t a = bit < 0x80 ? 0x20 + (bit >> 3) : bit & 0xF8;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    const uint8_t old = a < 0x80 ? s_.iram[a] : (a == sfr::PSW ? s_.sfr[kPsw] : ReadSfr(a));
    WriteDirect(a, static_cast<uint8_t>(value ? old | mask : old & ~mask));
}

uint8_t Cpu8051::ReadCode(uint16_t address) {
    if (address < kCodeRamSize) {
        return ram_[address];
    }
    // Nothing but the on-chip RAM holds code on a board without external memory.
    s_.unmodelledAddresses.insert(address);
    return 0;
}

uint8_t Cpu8051::ReadXdata(uint16_t address) {
    if (address < kCodeRamSize) {
        return ram_[address];
    }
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

void Cpu8051::WriteXdata(uint16_t address, uint8_t value) {
    if (address < kCodeRamSize) {
        ram_[address] = value;
    } else if (address == REG_CPUCS) {
        // The reset bit belongs to the host; firmware sets the clock and its output.
        s_.cpucs = static_cast<uint8_t>((s_.cpucs & ~kCpucsWritable) | (value & kCpucsWritable));
    } else if (!bus_.WriteXdata(address, value)) {
        s_.unmodelledAddresses.insert(address);
    }
}

void Cpu8051::Push(uint8_t value) {
    const uint8_t sp = ++s_.sfr[kSp];
    if (sp == 0) {
        Stop(At("stack overflow: SP wrapped from 0xFF to 0x00 at", current_));
    }
    s_.iram[sp] = value;
}

uint8_t Cpu8051::Pop() {
    const uint8_t sp = s_.sfr[kSp]--;
    if (sp == 0) {
        Stop(At("stack underflow: SP wrapped from 0x00 to 0xFF at", current_));
    }
    return s_.iram[sp];
}

void Cpu8051::Stop(std::string why) {
    if (s_.fault.empty()) {
        s_.fault = std::move(why);
    }
}

void Cpu8051::Add(uint8_t value, bool carryIn) {
    const unsigned a = Acc();
    const unsigned c = carryIn ? 1 : 0;
    const unsigned sum = a + value + c;
    const bool ac = ((a & 0x0F) + (value & 0x0F) + c) > 0x0F;
    const bool ov = (~(a ^ value) & (a ^ sum) & 0x80) != 0;
    Acc() = static_cast<uint8_t>(sum);
    s_.sfr[kPsw] = static_cast<uint8_t>(
        (s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_AC | sfr::PSW_OV)) |
        (sum > 0xFF ? sfr::PSW_CY : 0) | (ac ? sfr::PSW_AC : 0) | (ov ? sfr::PSW_OV : 0));
}

void Cpu8051::Subb(uint8_t value) {
    const unsigned a = Acc();
    const unsigned c = Carry() ? 1 : 0;
    const unsigned diff = a - value - c;
    const bool cy = a < value + c;
    const bool ac = (a & 0x0F) < (value & 0x0Fu) + c;
    const bool ov = ((a ^ value) & (a ^ diff) & 0x80) != 0;
    Acc() = static_cast<uint8_t>(diff);
    s_.sfr[kPsw] = static_cast<uint8_t>(
        (s_.sfr[kPsw] & ~(sfr::PSW_CY | sfr::PSW_AC | sfr::PSW_OV)) | (cy ? sfr::PSW_CY : 0) |
        (ac ? sfr::PSW_AC : 0) | (ov ? sfr::PSW_OV : 0));
}

void Cpu8051::DecimalAdjust() {
    unsigned a = Acc();
    bool cy = Carry();
    if ((a & 0x0F) > 9 || (s_.sfr[kPsw] & sfr::PSW_AC)) {
        a += 0x06;
        cy = cy || a > 0xFF;
        a &= 0xFF;
    }
    if ((a & 0xF0) > 0x90 || cy) {
        a += 0x60;
        cy = cy || a > 0xFF;
        a &= 0xFF;
    }
    Acc() = static_cast<uint8_t>(a);
    SetCarry(cy);
}

StopReason Cpu8051::Run(const RunLimits& limits) {
    const uint64_t cycleEnd =
        limits.cycles > ~uint64_t{0} - s_.cycles ? ~uint64_t{0} : s_.cycles + limits.cycles;
    const int stopAt = limits.stopAt ? *limits.stopAt : -1;
    for (uint64_t n = 0;; ++n) {
        if (!s_.fault.empty()) {
            return StopReason::Fault;
        }
        if (n >= limits.instructions) {
            return StopReason::InstructionLimit;
        }
        if (s_.cycles >= cycleEnd) {
            return StopReason::CycleLimit;
        }
        if (s_.holdInterrupts) {
            s_.holdInterrupts = false;
        } else if (interruptsOn_) {
            TakeInterrupt();
        }
        const uint16_t at = s_.pc;
        if (at == stopAt) {
            return StopReason::StopAddress;
        }
        if (at > kCodeRamSize - 3 &&
            (at >= kCodeRamSize || at + kOpcodes[ram_[at]].length > kCodeRamSize)) {
            Stop(At("program left the code RAM (0x0000-0x3FFF) at", at));
            return StopReason::Fault;
        }
        const uint8_t op = ram_[at];
        current_ = at;
        s_.pc = static_cast<uint16_t>(at + 1);
        const uint32_t cycles = Execute(op, at);
        if (!s_.fault.empty()) {
            return StopReason::Fault;
        }
        ++s_.instructions;
        s_.cycles += cycles;
        if (clocked_) {
            Advance(cycles * 4);
        }
    }
}

}  // namespace fx2
