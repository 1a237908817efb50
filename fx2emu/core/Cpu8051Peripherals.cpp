#include <algorithm>

#include "Cpu8051.h"
#include "Cpu8051Serial.h"

// Interrupt sampling, timers 0-2 and serial port 0 transmit. Time is the core's
// clock count. The timers and the serial port are not stepped with the
// instructions: they work out when they next set a flag (an overflow, the end
// of a character), the run loop looks then, and they catch up in one step
// there, before their registers are read or written, and when a run ends.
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

// A count register as its mode runs it: up from value to modulus - 1, then an
// overflow to reload.
struct Counter {
    uint32_t value;
    uint32_t modulus;
    uint32_t reload;

    // Counts n; returns the overflows on the way.
    uint64_t Count(uint64_t n) {
        const uint32_t first = modulus - value;
        if (n < first) {
            value += static_cast<uint32_t>(n);
            return 0;
        }
        const uint64_t after = n - first;
        const uint32_t period = modulus - reload;
        value = reload + static_cast<uint32_t>(after % period);
        return 1 + after / period;
    }
    // The counts until the k-th overflow from now (k >= 1).
    uint64_t ToOverflow(uint64_t k) const {
        return (modulus - value) + (k - 1) * (modulus - reload);
    }
};

// How timers 0-2 are set up, from TCON, TMOD, CKCON and T2CON.
struct TimerSetup {
    unsigned mode0;
    unsigned mode1;
    bool counts0;  // TL0 or, in mode 3, TH0 counts
    bool counts1;
    bool counts2;
    bool baud2;  // timer 2 clocks the serial port and raises no TF2
    uint32_t divider[3];

    explicit TimerSetup(const uint8_t* r) {
        const uint8_t tcon = r[sfr::TCON];
        const uint8_t tmod = r[sfr::TMOD];
        const uint8_t ckcon = r[sfr::CKCON];
        const uint8_t t2con = r[sfr::T2CON];
        mode0 = tmod & 0x03;
        mode1 = (tmod >> 4) & 0x03;
        // Counter mode (C/T) counts pins, which nothing drives here.
        counts0 =
            !(tmod & 0x04) && ((tcon & sfr::TCON_TR0) || (mode0 == 3 && (tcon & sfr::TCON_TR1)));
        // With timer 0 in mode 3, timer 1 runs without TR1 (TR1 runs TH0).
        counts1 = !(tmod & 0x40) && mode1 != 3 && ((tcon & sfr::TCON_TR1) || mode0 == 3);
        counts2 = (t2con & sfr::T2CON_TR2) && !(t2con & sfr::T2CON_CT2);
        baud2 = t2con & (sfr::T2CON_RCLK | sfr::T2CON_TCLK);
        divider[0] = (ckcon & sfr::CKCON_T0M) ? 4 : 12;
        divider[1] = (ckcon & sfr::CKCON_T1M) ? 4 : 12;
        // As a baud rate generator timer 2 counts at CLKOUT/2.
        divider[2] = baud2 ? 2 : ((ckcon & sfr::CKCON_T2M) ? 4 : 12);
    }
};

// Timer 0 or 1 in modes 0-2: 13 bits (TL's low five under TH), 16 bits, or TL
// reloaded from TH.
Counter TimerCounter(unsigned mode, uint8_t tl, uint8_t th) {
    switch (mode) {
        case 0:
            return {static_cast<uint32_t>(th << 5 | (tl & 0x1F)), 0x2000, 0};
        case 1:
            return {static_cast<uint32_t>(th << 8 | tl), 0x10000, 0};
        default:
            return {tl, 0x100, th};
    }
}

void StoreTimer(unsigned mode, const Counter& c, uint8_t& tl, uint8_t& th) {
    if (mode == 0) {
        // TL's upper three bits stay as they were.
        tl = static_cast<uint8_t>((tl & 0xE0) | (c.value & 0x1F));
        th = static_cast<uint8_t>(c.value >> 5);
    } else if (mode == 1) {
        tl = static_cast<uint8_t>(c.value);
        th = static_cast<uint8_t>(c.value >> 8);
    } else {
        tl = static_cast<uint8_t>(c.value);
    }
}

// Clocks at CLKOUT/divider into counts, what is left over kept in remainder.
uint64_t Prescale(uint32_t& remainder, uint64_t clocks, uint32_t divider) {
    const uint64_t total = remainder + clocks;
    // The dividers as constants, so that no division instruction is needed.
    const uint64_t counts = divider == 2 ? total / 2 : divider == 4 ? total / 4 : total / 12;
    remainder = static_cast<uint32_t>(total - counts * divider);
    return counts;
}

Counter Timer2Counter(const uint8_t* r, bool baud) {
    const bool reloads = baud || !(r[sfr::T2CON] & sfr::T2CON_CPRL2);
    return {static_cast<uint32_t>(r[sfr::TH2] << 8 | r[sfr::TL2]), 0x10000,
            reloads ? static_cast<uint32_t>(r[sfr::RCAP2H] << 8 | r[sfr::RCAP2L]) : 0};
}

}  // namespace

void Cpu8051::Reconsider() {
    lookAt_ = s_.cycles;
    countdown_ = 0;
    caughtUp_ = s_.cycles;
    Replan();
}

bool Cpu8051::TakeInterrupt() {
    if (s_.inService & 2) {
        return false;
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
        return false;
    }
    CatchUp();
    uint8_t& flags = s_.sfr[chosen->reg - 0x80u];
    uint8_t cleared = chosen->clearedOnEntry;
    // A level-triggered external request stays until its source goes away.
    if ((cleared == sfr::TCON_IE0 && !(flags & sfr::TCON_IT0)) ||
        (cleared == sfr::TCON_IE1 && !(flags & sfr::TCON_IT1))) {
        cleared = 0;
    }
    flags &= static_cast<uint8_t>(~cleared);
    Push(static_cast<uint8_t>(s_.pc), s_.pc);
    Push(static_cast<uint8_t>(s_.pc >> 8), s_.pc);
    s_.pc = chosen->vector;
    s_.inService |= chosenHigh ? 2 : 1;
    // Entering a handler costs what an LCALL costs.
    countdown_ -= 4;
    Replan();
    return true;
}

void Cpu8051::RaiseInt2() {
    s_.sfr[sfr::EXIF - 0x80u] |= sfr::EXIF_USBINT;
    Attend();
}

void Cpu8051::RaiseInt4() {
    s_.sfr[sfr::EXIF - 0x80u] |= sfr::EXIF_IE4;
    Attend();
}

void Cpu8051::CatchUp() {
    const uint64_t now = Cycles();
    if (now == caughtUp_) {
        return;
    }
    const uint64_t clocks = (now - caughtUp_) * 4;
    caughtUp_ = now;
    if (!clocked_) {
        return;
    }
    uint8_t* r = s_.sfr.data() - 0x80;
    const TimerSetup t(r);
    const uint8_t tcon = r[sfr::TCON];
    const auto ticks = [this, clocks, &t](unsigned timer) {
        return Prescale(s_.timerClocks[timer], clocks, t.divider[timer]);
    };

    if (t.counts0) {
        const uint64_t n = ticks(0);
        if (t.mode0 == 3) {
            Counter low{r[sfr::TL0], 0x100, 0};
            Counter high{r[sfr::TH0], 0x100, 0};
            if ((tcon & sfr::TCON_TR0) && low.Count(n) > 0) {
                r[sfr::TCON] |= sfr::TCON_TF0;
            }
            if ((tcon & sfr::TCON_TR1) && high.Count(n) > 0) {
                r[sfr::TCON] |= sfr::TCON_TF1;
            }
            r[sfr::TL0] = static_cast<uint8_t>(low.value);
            r[sfr::TH0] = static_cast<uint8_t>(high.value);
        } else {
            Counter c = TimerCounter(t.mode0, r[sfr::TL0], r[sfr::TH0]);
            if (c.Count(n) > 0) {
                r[sfr::TCON] |= sfr::TCON_TF0;
            }
            StoreTimer(t.mode0, c, r[sfr::TL0], r[sfr::TH0]);
        }
    }

    if (t.counts1) {
        Counter c = TimerCounter(t.mode1, r[sfr::TL1], r[sfr::TH1]);
        const uint64_t overflows = c.Count(ticks(1));
        StoreTimer(t.mode1, c, r[sfr::TL1], r[sfr::TH1]);
        if (overflows > 0) {
            // With timer 0 in mode 3, timer 1 only clocks the serial port.
            if (t.mode0 != 3) {
                r[sfr::TCON] |= sfr::TCON_TF1;
            }
            SerialTick(kSerialTimer1, overflows);
        }
    }

    if (t.counts2) {
        Counter c = Timer2Counter(r, t.baud2);
        const uint64_t overflows = c.Count(ticks(2));
        r[sfr::TL2] = static_cast<uint8_t>(c.value);
        r[sfr::TH2] = static_cast<uint8_t>(c.value >> 8);
        if (overflows > 0) {
            if (t.baud2) {
                SerialTick(kSerialTimer2, overflows);
            } else {
                r[sfr::T2CON] |= sfr::T2CON_TF2;
            }
        }
    }

    SerialTick(kSerialClocks, clocks);
    if (now >= nextEvent_) {
        Replan();
    }
}

void Cpu8051::Replan() {
    const uint8_t* r = s_.sfr.data() - 0x80;
    const TimerSetup t(r);
    const uint8_t tcon = r[sfr::TCON];
    clocked_ = t.counts0 || t.counts1 || t.counts2 || s_.serialUnit != kSerialIdle;
    // The clocks until the nearest flag, from the timer's counts.
    uint64_t soonest = ~uint64_t{0};
    const auto consider = [this, &t, &soonest](unsigned timer, uint64_t counts) {
        const uint64_t clocks = counts * t.divider[timer];
        const uint64_t before = s_.timerClocks[timer];
        soonest = std::min(soonest, clocks > before ? clocks - before : 0);
    };
    const unsigned serial = s_.serialUnit;
    const uint64_t characterLeft = s_.serialRemaining;

    if (t.counts0) {
        if (t.mode0 == 3) {
            if ((tcon & sfr::TCON_TR0) && !(tcon & sfr::TCON_TF0)) {
                consider(0, Counter{r[sfr::TL0], 0x100, 0}.ToOverflow(1));
            }
            if ((tcon & sfr::TCON_TR1) && !(tcon & sfr::TCON_TF1)) {
                consider(0, Counter{r[sfr::TH0], 0x100, 0}.ToOverflow(1));
            }
        } else if (!(tcon & sfr::TCON_TF0)) {
            consider(0, TimerCounter(t.mode0, r[sfr::TL0], r[sfr::TH0]).ToOverflow(1));
        }
    }
    if (t.counts1) {
        const Counter c = TimerCounter(t.mode1, r[sfr::TL1], r[sfr::TH1]);
        if (t.mode0 != 3 && !(tcon & sfr::TCON_TF1)) {
            consider(1, c.ToOverflow(1));
        }
        if (serial == kSerialTimer1) {
            consider(1, c.ToOverflow(characterLeft));
        }
    }
    if (t.counts2) {
        const Counter c = Timer2Counter(r, t.baud2);
        if (!t.baud2 && !(r[sfr::T2CON] & sfr::T2CON_TF2)) {
            consider(2, c.ToOverflow(1));
        }
        if (t.baud2 && serial == kSerialTimer2) {
            consider(2, c.ToOverflow(characterLeft));
        }
    }
    if (serial == kSerialClocks) {
        soonest = std::min(soonest, characterLeft);
    }
    // A flag set within an instruction shows from the end of it.
    nextEvent_ = soonest == ~uint64_t{0} ? ~uint64_t{0}
                                         : caughtUp_ + std::max<uint64_t>(1, (soonest + 3) / 4);
}

void Cpu8051::StartTransmit(uint8_t value) {
    s_.serialOut.push_back(static_cast<char>(value));
    const uint8_t scon = s_.sfr[sfr::SCON0 - 0x80u];
    const bool smod = s_.sfr[sfr::PCON - 0x80u] & sfr::PCON_SMOD0;
    const SerialTiming timing = CharacterTime(scon >> 6, scon & sfr::SCON_SM2, smod,
                                              s_.sfr[sfr::T2CON - 0x80u] & sfr::T2CON_TCLK);
    s_.serialUnit = timing.unit;
    s_.serialRemaining = timing.count;
}

void Cpu8051::SerialTick(unsigned unit, uint64_t count) {
    if (s_.serialUnit != unit) {
        return;
    }
    if (count < s_.serialRemaining) {
        s_.serialRemaining -= static_cast<uint32_t>(count);
        return;
    }
    s_.serialUnit = kSerialIdle;
    s_.serialRemaining = 0;
    s_.sfr[sfr::SCON0 - 0x80u] |= sfr::SCON_TI;
}

}  // namespace fx2
