/* Timer 0 in mode 1 at CLKOUT/12 (4 MHz with the 8051 at 48 MHz): TF0 is set
 * once a millisecond after restart_timer. The includer sets TMOD. */
#ifndef FX2C_MS_TIMER_H
#define FX2C_MS_TIMER_H

#define MS_RELOAD (65536 - 4000)

static void restart_timer(void) {
    TR0 = 0;
    TH0 = MS_RELOAD >> 8;
    TL0 = MS_RELOAD & 0xFF;
    TF0 = 0;
    TR0 = 1;
}

#endif
