/* The FX2 registers the loader touches, by the names of the chip's reference. */
#ifndef LOADER_FX2REGS_H
#define LOADER_FX2REGS_H

/* Timer 0. */
__sfr __at(0x88) TCON;
__sbit __at(0x8C) TR0;
__sbit __at(0x8D) TF0;
__sfr __at(0x89) TMOD;
__sfr __at(0x8A) TL0;
__sfr __at(0x8C) TH0;

/* CPU control and status; bits 4:3 select the 8051 clock (10 = 48 MHz). */
__xdata __at(0xE600) volatile unsigned char CPUCS;
#define CPUCS_CLKSPD_MASK 0x18
#define CPUCS_CLKSPD_48MHZ 0x10

/* I2C bus master. */
__xdata __at(0xE678) volatile unsigned char I2CS;
__xdata __at(0xE679) volatile unsigned char I2DAT;
__xdata __at(0xE67A) volatile unsigned char I2CTL;
#define bmSTART 0x80
#define bmSTOP 0x40
#define bmLASTRD 0x20
#define bmBERR 0x04
#define bmACK 0x02
#define bmDONE 0x01

/* USB engine. */
__xdata __at(0xE65D) volatile unsigned char USBIRQ;
__xdata __at(0xE65F) volatile unsigned char EPIRQ;
#define bmSUDAV 0x01
__xdata __at(0xE680) volatile unsigned char USBCS;
#define bmDISCON 0x08
#define bmRENUM 0x02
__xdata __at(0xE68A) volatile unsigned char EP0BCH;
__xdata __at(0xE68B) volatile unsigned char EP0BCL;
__xdata __at(0xE6A0) volatile unsigned char EP0CS;
#define bmHSNAK 0x80
#define bmEPBUSY 0x02
#define bmEPSTALL 0x01
__xdata __at(0xE6B3) volatile unsigned char SUDPTRH;
__xdata __at(0xE6B4) volatile unsigned char SUDPTRL;
__xdata __at(0xE6B8) volatile unsigned char SETUPDAT[8];
__xdata __at(0xE740) volatile unsigned char EP0BUF[64];

#endif
