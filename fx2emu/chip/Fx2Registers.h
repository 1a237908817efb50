#pragma once

#include <cstdint>

#include "Fx2Protocol.h"

// The FX2's registers outside the 8051 core, one constant each, by the names of
// the chip's technical reference (the core's SFRs: Cpu8051Sfr.h; CPUCS, which
// the host writes too: REG_CPUCS in Fx2Protocol.h). Fx2AddressMap.h says which
// part of the model owns each.
namespace fx2::reg {

// The register block at 0xE400-0xE7FF.
inline constexpr uint16_t REGISTERS_FIRST = 0xE400;
inline constexpr uint16_t REGISTERS_LAST = 0xE7FF;
inline constexpr uint16_t FIFORESET = 0xE604;
inline constexpr uint16_t REVID = 0xE60A;
inline constexpr uint16_t REVCTL = 0xE60B;
inline constexpr uint16_t EP1OUTCFG = 0xE610;
inline constexpr uint16_t EP1INCFG = 0xE611;
inline constexpr uint16_t EP2CFG = 0xE612;  // EP4CFG, EP6CFG, EP8CFG follow
inline constexpr uint16_t EP8CFG = 0xE615;
inline constexpr uint16_t EP2FIFOCFG = 0xE618;  // to EP8FIFOCFG at 0xE61B
inline constexpr uint16_t EP8FIFOCFG = 0xE61B;
inline constexpr uint16_t INPKTEND = 0xE648;
inline constexpr uint16_t OUTPKTEND = 0xE649;
inline constexpr uint16_t EP2FIFOIE = 0xE650;  // then EP2FIFOIRQ, and so on to EP8FIFOIRQ
inline constexpr uint16_t EP8FIFOIRQ = 0xE657;
inline constexpr uint16_t IBNIE = 0xE658;
inline constexpr uint16_t IBNIRQ = 0xE659;
inline constexpr uint16_t NAKIE = 0xE65A;
inline constexpr uint16_t NAKIRQ = 0xE65B;
inline constexpr uint16_t USBIE = 0xE65C;
inline constexpr uint16_t USBIRQ = 0xE65D;
inline constexpr uint16_t EPIE = 0xE65E;
inline constexpr uint16_t EPIRQ = 0xE65F;
inline constexpr uint16_t GPIFIE = 0xE660;
inline constexpr uint16_t GPIFIRQ = 0xE661;
inline constexpr uint16_t USBERRIE = 0xE662;
inline constexpr uint16_t USBERRIRQ = 0xE663;
inline constexpr uint16_t INT2IVEC = 0xE666;
inline constexpr uint16_t INT4IVEC = 0xE667;
inline constexpr uint16_t INTSETUP = 0xE668;
inline constexpr uint16_t I2CS = 0xE678;
inline constexpr uint16_t I2DAT = 0xE679;
inline constexpr uint16_t I2CTL = 0xE67A;
inline constexpr uint16_t XAUTODAT1 = 0xE67B;
inline constexpr uint16_t XAUTODAT2 = 0xE67C;
inline constexpr uint16_t USBCS = 0xE680;
inline constexpr uint16_t USBFRAMEH = 0xE684;
inline constexpr uint16_t USBFRAMEL = 0xE685;
inline constexpr uint16_t MICROFRAME = 0xE686;
inline constexpr uint16_t FNADDR = 0xE687;
inline constexpr uint16_t EP0BCH = 0xE68A;
inline constexpr uint16_t EP0BCL = 0xE68B;
inline constexpr uint16_t EP1OUTBC = 0xE68D;
inline constexpr uint16_t EP1INBC = 0xE68F;
inline constexpr uint16_t EP2BCH =
    0xE690;  // EPxBCH/BCL four apart: EP4 0xE694, EP6 0xE698, EP8 0xE69C
inline constexpr uint16_t EP8BCL = 0xE69D;
inline constexpr uint16_t EP0CS = 0xE6A0;
inline constexpr uint16_t EP1OUTCS = 0xE6A1;
inline constexpr uint16_t EP1INCS = 0xE6A2;
inline constexpr uint16_t EP2CS = 0xE6A3;        // to EP8CS at 0xE6A6
inline constexpr uint16_t EP2FIFOFLGS = 0xE6A7;  // to EP8FIFOFLGS at 0xE6AA
inline constexpr uint16_t EP8FIFOFLGS = 0xE6AA;
inline constexpr uint16_t SUDPTRH = 0xE6B3;
inline constexpr uint16_t SUDPTRL = 0xE6B4;
inline constexpr uint16_t SUDPTRCTL = 0xE6B5;
inline constexpr uint16_t SETUPDAT = 0xE6B8;  // eight bytes
inline constexpr uint16_t EP0BUF = 0xE740;    // 64 bytes
inline constexpr uint16_t EP0BUF_SIZE = 64;
inline constexpr uint16_t EP1OUTBUF = 0xE780;  // 64 bytes
inline constexpr uint16_t EP1INBUF = 0xE7C0;   // 64 bytes
inline constexpr uint16_t EP1BUF_SIZE = 64;
// The endpoint 2, 4, 6 and 8 windows, 1 KB apart, each the buffer the 8051 holds.
inline constexpr uint16_t EP2FIFOBUF = 0xF000;
inline constexpr uint16_t EPFIFOBUF_LAST = 0xFFFF;

// USBCS
inline constexpr uint8_t USBCS_HSM = 0x80;
inline constexpr uint8_t USBCS_DISCON = 0x08;
inline constexpr uint8_t USBCS_NOSYNSOF = 0x04;
inline constexpr uint8_t USBCS_RENUM = 0x02;
inline constexpr uint8_t USBCS_SIGRSUME = 0x01;
// USBIRQ / USBIE
inline constexpr uint8_t USBIRQ_SUDAV = 0x01;
inline constexpr uint8_t USBIRQ_SOF = 0x02;
inline constexpr uint8_t USBIRQ_SUTOK = 0x04;
inline constexpr uint8_t USBIRQ_URES = 0x10;
inline constexpr uint8_t USBIRQ_HSGRANT = 0x20;
inline constexpr uint8_t USBIRQ_EP0ACK = 0x40;
inline constexpr uint8_t USBIRQ_ALL = 0x7F;
// EPIRQ / EPIE: EP0IN, EP0OUT, EP1IN, EP1OUT, then EP2, EP4, EP6, EP8 in bits 4-7
inline constexpr uint8_t EPIRQ_EP0IN = 0x01;
inline constexpr uint8_t EPIRQ_EP0OUT = 0x02;
inline constexpr uint8_t EPIRQ_EP1IN = 0x04;
inline constexpr uint8_t EPIRQ_EP1OUT = 0x08;
inline constexpr uint8_t EPIRQ_EP2 = 0x10;
// NAKIRQ / NAKIE: bit 0 IBN (any of IBNIRQ), then EP0PING, EP1PING, EP2PING... EP8PING in bits 2-7
inline constexpr uint8_t NAKIRQ_IBN = 0x01;
inline constexpr uint8_t NAKIRQ_EP0PING = 0x04;
// IBNIRQ / IBNIE: EP0, EP1, EP2, EP4, EP6, EP8 in bits 0-5
inline constexpr uint8_t IBNIRQ_EP0 = 0x01;
// USBERRIRQ / USBERRIE: ERRLIMIT, and the isochronous errors of EP2... EP8 in bits 4-7
inline constexpr uint8_t USBERRIRQ_ISOEP2 = 0x10;
// EPxCFG
inline constexpr uint8_t EPCFG_VALID = 0x80;
inline constexpr uint8_t EPCFG_DIR_IN = 0x40;
inline constexpr uint8_t EPCFG_TYPE = 0x30;
inline constexpr uint8_t EPCFG_TYPE_ISO = 0x10;
inline constexpr uint8_t EPCFG_TYPE_BULK = 0x20;
inline constexpr uint8_t EPCFG_TYPE_INT = 0x30;
inline constexpr uint8_t EPCFG_SIZE_1024 = 0x08;
inline constexpr uint8_t EPCFG_BUF = 0x03;  // 00 quad, 10 double, 11 triple (01 is not valid)
// EPxCS and EP1OUTCS/EP1INCS
inline constexpr uint8_t EPCS_NPAK = 0x70;
inline constexpr uint8_t EPCS_FULL = 0x08;
inline constexpr uint8_t EPCS_EMPTY = 0x04;
inline constexpr uint8_t EPCS_BUSY = 0x02;  // endpoint 1
inline constexpr uint8_t EPCS_STALL = 0x01;
// EPxBCL on an OUT endpoint, OUTPKTEND and INPKTEND
inline constexpr uint8_t BCL_SKIP = 0x80;
// EPxFIFOFLGS and EPxFIFOIE/IRQ; EP24FIFOFLGS and EP68FIFOFLGS hold two in bits 0-2 and 4-6
inline constexpr uint8_t FIFO_FF = 0x01;
inline constexpr uint8_t FIFO_EF = 0x02;
inline constexpr uint8_t FIFO_PF = 0x04;
// EP2468STAT: EP2E, EP2F, EP4E, EP4F, EP6E, EP6F, EP8E, EP8F from bit 0
// EP01STAT
inline constexpr uint8_t EP01STAT_EP0BSY = 0x01;
inline constexpr uint8_t EP01STAT_EP1OUTBSY = 0x02;
inline constexpr uint8_t EP01STAT_EP1INBSY = 0x04;
// FIFORESET
inline constexpr uint8_t FIFORESET_NAKALL = 0x80;
inline constexpr uint8_t FIFORESET_EP = 0x0F;
// REVCTL
inline constexpr uint8_t REVCTL_NOAUTOARM = 0x02;
inline constexpr uint8_t REVCTL_SKIPCOMMIT = 0x01;
// AUTOPTRSETUP
inline constexpr uint8_t AUTOPTRSETUP_APTR2INC = 0x04;
inline constexpr uint8_t AUTOPTRSETUP_APTR1INC = 0x02;
inline constexpr uint8_t AUTOPTRSETUP_APTREN = 0x01;
// EP0CS
inline constexpr uint8_t EP0CS_HSNAK = 0x80;
inline constexpr uint8_t EP0CS_BUSY = 0x02;
inline constexpr uint8_t EP0CS_STALL = 0x01;
// INTSETUP
inline constexpr uint8_t INTSETUP_AV2EN = 0x08;
inline constexpr uint8_t INTSETUP_INT4SRC = 0x02;
inline constexpr uint8_t INTSETUP_AV4EN = 0x01;
// SUDPTRCTL
inline constexpr uint8_t SUDPTRCTL_SDPAUTO = 0x01;
// I2CS; ID is what the boot ROM found
inline constexpr uint8_t I2CS_START = 0x80;
inline constexpr uint8_t I2CS_STOP = 0x40;
inline constexpr uint8_t I2CS_LASTRD = 0x20;
inline constexpr uint8_t I2CS_ID = 0x18;
inline constexpr uint8_t I2CS_ID_ONE_BYTE = 0x08;
inline constexpr uint8_t I2CS_ID_TWO_BYTE = 0x10;
inline constexpr uint8_t I2CS_BERR = 0x04;
inline constexpr uint8_t I2CS_ACK = 0x02;
inline constexpr uint8_t I2CS_DONE = 0x01;
// I2CTL
inline constexpr uint8_t I2CTL_400KHZ = 0x01;
inline constexpr uint8_t I2CTL_STOPIE = 0x02;

// SFRs outside the core.
inline constexpr uint8_t IOA = 0x80;
inline constexpr uint8_t IOB = 0x90;
inline constexpr uint8_t IOC = 0xA0;
inline constexpr uint8_t IOD = 0xB0;
inline constexpr uint8_t IOE = 0xB1;
inline constexpr uint8_t OEA = 0xB2;
inline constexpr uint8_t OEB = 0xB3;
inline constexpr uint8_t OEC = 0xB4;
inline constexpr uint8_t OED = 0xB5;
inline constexpr uint8_t OEE = 0xB6;
inline constexpr uint8_t INT2CLR = 0xA1;
inline constexpr uint8_t INT4CLR = 0xA2;
inline constexpr uint8_t AUTOPTRH1 = 0x9A;
inline constexpr uint8_t AUTOPTRL1 = 0x9B;
inline constexpr uint8_t AUTOPTRH2 = 0x9D;
inline constexpr uint8_t AUTOPTRL2 = 0x9E;
inline constexpr uint8_t AUTOPTRSETUP = 0xAF;
inline constexpr uint8_t EP2468STAT = 0xAA;
inline constexpr uint8_t EP24FIFOFLGS = 0xAB;
inline constexpr uint8_t EP68FIFOFLGS = 0xAC;
inline constexpr uint8_t EP01STAT = 0xBA;
inline constexpr uint8_t GPIFTRIG = 0xBB;

// USB standard requests and descriptor types.
inline constexpr uint8_t GET_STATUS = 0x00;
inline constexpr uint8_t CLEAR_FEATURE = 0x01;
inline constexpr uint8_t SET_FEATURE = 0x03;
inline constexpr uint8_t SET_ADDRESS = 0x05;
inline constexpr uint8_t GET_DESCRIPTOR = 0x06;
inline constexpr uint8_t GET_CONFIGURATION = 0x08;
inline constexpr uint8_t SET_CONFIGURATION = 0x09;
inline constexpr uint8_t GET_INTERFACE = 0x0A;
inline constexpr uint8_t SET_INTERFACE = 0x0B;
inline constexpr uint8_t DESCRIPTOR_DEVICE = 1;
inline constexpr uint8_t DESCRIPTOR_CONFIG = 2;
inline constexpr uint8_t DESCRIPTOR_QUALIFIER = 6;
inline constexpr uint8_t DESCRIPTOR_OTHER_SPEED = 7;

}  // namespace fx2::reg
