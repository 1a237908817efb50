#include "Cpu8051.h"
#include "Cpu8051Serial.h"

// Interrupt sampling, timers 0-2 and serial port 0 transmit. Time is the core's
// clock count; the timers catch up after every instruction.
namespace fx2 {

namespace {

struct Source {
    uint8_t flags;   // request bits in their register
    uint8_t reg;     // where the request bits live
    uint8_t enable;  // bit in IE, or EIE for the extended ones
    bool extended;
    uint8_t vector;
    uint8_t clearedOnEntry;  // request bits the hardware clears when it vectors
};

// The FX2's interrupts in their natural priority order. The resume interrupt
// and serial port 1 have no source in this model.
constexpr Source kSources[] = {
    {sfr::TCON_IE0, sfr::TCON, 0x01, false, 0x03, sfr::TCON_IE0},
    {sfr::TCON_TF0, sfr::TCON, 0x02, false, 0x0B, sfr::TCON_TF0},
    {sfr::TCON_IE1, sfr::TCON, 0x04, false, 0x13, sfr::TCON_IE1},
    {sfr::TCON_TF1, sfr::TCON, 0x08, false, 0x1B, sfr::TCON_TF1},
    {sfr::SCON_TI | sfr::SCON_RI, sfr::SCON0, 0x10, false, 0x23, 0},
    {sfr::T2CON_TF2 | sfr::T2CON_EXF2, sfr::T2CON, 0x20, false, 0x2B, 0},
    {sfr::EXIF_USBINT, sfr::EXIF, 0x01, true, 0x43, 0},
    {sfr::EXIF_I2CINT, sfr::EXIF, 0x02, true, 0x4B, 0},
    {sfr::EXIF_IE4, sfr::EXIF, 0x04, true, 0x53, 0},
    {sfr::EXIF_IE5, sfr::EXIF, 0x08, true, 0x5B, 0},
    {sfr::EICON_INT6, sfr::EICON, 0x10, true, 0x63, 0},
};

}  // namespace

void Cpu8051::Reconsider() {
    const auto reg = [this](uint8_t a) { return s_.sfr[a - 0x80u]; };
    const uint8_t tcon = reg(sfr::TCON);
    const uint8_t tmod = reg(sfr::TMOD);
    const uint8_t t2con = reg(sfr::T2CON);
    const bool t0Mode3 = (tmod & 0x03) == 3;
    const bool t0 =
        !(tmod & 0x04) && ((tcon & sfr::TCON_TR0) || (t0Mode3 && (tcon & sfr::TCON_TR1)));
    const bool t1 = !(tmod & 0x40) && (tmod & 0x30) != 0x30 && ((tcon & sfr::TCON_TR1) || t0Mode3);
    const bool t2 = (t2con & sfr::T2CON_TR2) && !(t2con & sfr::T2CON_CT2);
    interruptsOn_ = reg(sfr::IE) & sfr::IE_EA;
    clocked_ = t0 || t1 || t2 || s_.serialUnit != kSerialIdle;
}

void Cpu8051::TakeInterrupt() {
    if (s_.inService & 2) {
        return;
    }
    const auto reg = [this](uint8_t a) { return s_.sfr[a - 0x80u]; };
    const uint8_t ie = reg(sfr::IE);
    const uint8_t eie = reg(sfr::EIE);
    const uint8_t ip = reg(sfr::IP);
    const uint8_t eip = reg(sfr::EIP);
    const Source* chosen = nullptr;
    bool chosenHigh = false;
    for (const Source& src : kSources) {
        if (!(reg(src.reg) & src.flags) || !((src.extended ? eie : ie) & src.enable)) {
            continue;
        }
        const bool high = (src.extended ? eip : ip) & src.enable;
        if (high) {
            chosen = &src;
            chosenHigh = true;
            break;
        }
        if (!chosen && s_.inService == 0) {
            chosen = &src;
        }
    }
    if (!chosen) {
        return;
    }
    uint8_t& flags = s_.sfr[chosen->reg - 0x80u];
    uint8_t cleared = chosen->clearedOnEntry;
    // A level-triggered external request stays until its source goes away.
    if ((cleared == sfr::TCON_IE0 && !(flags & sfr::TCON_IT0)) ||
        (cleared == sfr::TCON_IE1 && !(flags & sfr::TCON_IT1))) {
        cleared = 0;
    }
    flags &= static_cast<uint8_t>(~cleared);
    current_ = s_.pc;
    Push(static_cast<uint8_t>(s_.pc));
    Push(static_cast<uint8_t>(s_.pc >> 8));
    s_.pc = chosen->vector;
    s_.inService |= chosenHigh ? 2 : 1;
    // Entering a handler costs what an LCALL costs.
    s_.cycles += 4;
    if (clocked_) {
        Advance(16);
    }
}

void Cpu8051::RaiseInt2() {
    s_.sfr[sfr::EXIF - 0x80u] |= sfr::EXIF_USBINT;
}

void Cpu8051::RaiseInt4() {
    s_.sfr[sfr::EXIF - 0x80u] |= sfr::EXIF_IE4;
}

void Cpu8051::Advance(uint32_t clocks) {
    uint8_t* r = s_.sfr.data() - 0x80;
    const uint8_t tcon = r[sfr::TCON];
    const uint8_t tmod = r[sfr::TMOD];
    const uint8_t ckcon = r[sfr::CKCON];
    const uint8_t t2con = r[sfr::T2CON];
    const auto ticks = [&](unsigned timer, uint32_t divider) {
        uint32_t& acc = s_.timerClocks[timer];
        acc += clocks;
        const uint32_t n = acc / divider;
        acc %= divider;
        return n;
    };
    const unsigned mode0 = tmod & 0x03;
    const unsigned mode1 = (tmod >> 4) & 0x03;

    if (!(tmod & 0x04) && ((tcon & sfr::TCON_TR0) || (mode0 == 3 && (tcon & sfr::TCON_TR1)))) {
        for (uint32_t n = ticks(0, (ckcon & sfr::CKCON_T0M) ? 4 : 12); n > 0; --n) {
            if (mode0 == 3) {
                if ((tcon & sfr::TCON_TR0) && ++r[sfr::TL0] == 0) {
                    r[sfr::TCON] |= sfr::TCON_TF0;
                }
                if ((tcon & sfr::TCON_TR1) && ++r[sfr::TH0] == 0) {
                    r[sfr::TCON] |= sfr::TCON_TF1;
                }
            } else if (mode0 == 2) {
                if (++r[sfr::TL0] == 0) {
                    r[sfr::TL0] = r[sfr::TH0];
                    r[sfr::TCON] |= sfr::TCON_TF0;
                }
            } else {
                const uint8_t wrap = mode0 == 0 ? 0x1F : 0xFF;
                r[sfr::TL0] =
                    static_cast<uint8_t>((r[sfr::TL0] & ~wrap) | ((r[sfr::TL0] + 1) & wrap));
                if ((r[sfr::TL0] & wrap) == 0 && ++r[sfr::TH0] == 0) {
                    r[sfr::TCON] |= sfr::TCON_TF0;
                }
            }
        }
    }

    if (!(tmod & 0x40) && mode1 != 3 && ((tcon & sfr::TCON_TR1) || mode0 == 3)) {
        for (uint32_t n = ticks(1, (ckcon & sfr::CKCON_T1M) ? 4 : 12); n > 0; --n) {
            bool overflow = false;
            if (mode1 == 2) {
                if (++r[sfr::TL1] == 0) {
                    r[sfr::TL1] = r[sfr::TH1];
                    overflow = true;
                }
            } else {
                const uint8_t wrap = mode1 == 0 ? 0x1F : 0xFF;
                r[sfr::TL1] =
                    static_cast<uint8_t>((r[sfr::TL1] & ~wrap) | ((r[sfr::TL1] + 1) & wrap));
                overflow = (r[sfr::TL1] & wrap) == 0 && ++r[sfr::TH1] == 0;
            }
            if (overflow) {
                // With timer 0 in mode 3, timer 1 only clocks the serial port.
                if (mode0 != 3) {
                    r[sfr::TCON] |= sfr::TCON_TF1;
                }
                SerialTick(kSerialTimer1, 1);
            }
        }
    }

    if ((t2con & sfr::T2CON_TR2) && !(t2con & sfr::T2CON_CT2)) {
        // As a baud rate generator timer 2 counts at CLKOUT/2 and raises no TF2.
        const bool baud = t2con & (sfr::T2CON_RCLK | sfr::T2CON_TCLK);
        const uint32_t divider = baud ? 2 : ((ckcon & sfr::CKCON_T2M) ? 4 : 12);
        for (uint32_t n = ticks(2, divider); n > 0; --n) {
            if (++r[sfr::TL2] != 0 || ++r[sfr::TH2] != 0) {
                continue;
            }
            if (baud || !(t2con & sfr::T2CON_CPRL2)) {
                r[sfr::TL2] = r[sfr::RCAP2L];
                r[sfr::TH2] = r[sfr::RCAP2H];
            }
            if (baud) {
                SerialTick(kSerialTimer2, 1);
            } else {
                r[sfr::T2CON] |= sfr::T2CON_TF2;
            }
        }
    }

    SerialTick(kSerialClocks, clocks);
}

void Cpu8051::StartTransmit(uint8_t value) {
    s_.serialOut.push_back(static_cast<char>(value));
    const uint8_t scon = s_.sfr[sfr::SCON0 - 0x80u];
    const bool smod = s_.sfr[sfr::PCON - 0x80u] & sfr::PCON_SMOD0;
    const SerialTiming timing = CharacterTime(scon >> 6, scon & sfr::SCON_SM2, smod,
                                              s_.sfr[sfr::T2CON - 0x80u] & sfr::T2CON_TCLK);
    s_.serialUnit = timing.unit;
    s_.serialRemaining = timing.count;
    Reconsider();
}

void Cpu8051::SerialTick(unsigned unit, uint32_t count) {
    if (s_.serialUnit != unit) {
        return;
    }
    if (count < s_.serialRemaining) {
        s_.serialRemaining -= count;
        return;
    }
    s_.serialUnit = kSerialIdle;
    s_.serialRemaining = 0;
    s_.sfr[sfr::SCON0 - 0x80u] |= sfr::SCON_TI;
    Reconsider();
}

}  // namespace fx2
