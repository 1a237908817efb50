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
inline constexpr uint16_t REVID = 0xE60A;
inline constexpr uint16_t USBIE = 0xE65C;
inline constexpr uint16_t USBIRQ = 0xE65D;
inline constexpr uint16_t EPIE = 0xE65E;
inline constexpr uint16_t EPIRQ = 0xE65F;
inline constexpr uint16_t INT2IVEC = 0xE666;
inline constexpr uint16_t INT4IVEC = 0xE667;
inline constexpr uint16_t INTSETUP = 0xE668;
inline constexpr uint16_t I2CS = 0xE678;
inline constexpr uint16_t I2DAT = 0xE679;
inline constexpr uint16_t I2CTL = 0xE67A;
inline constexpr uint16_t USBCS = 0xE680;
inline constexpr uint16_t USBFRAMEH = 0xE684;
inline constexpr uint16_t USBFRAMEL = 0xE685;
inline constexpr uint16_t MICROFRAME = 0xE686;
inline constexpr uint16_t FNADDR = 0xE687;
inline constexpr uint16_t EP0BCH = 0xE68A;
inline constexpr uint16_t EP0BCL = 0xE68B;
inline constexpr uint16_t EP0CS = 0xE6A0;
inline constexpr uint16_t SUDPTRH = 0xE6B3;
inline constexpr uint16_t SUDPTRL = 0xE6B4;
inline constexpr uint16_t SUDPTRCTL = 0xE6B5;
inline constexpr uint16_t SETUPDAT = 0xE6B8;  // eight bytes
inline constexpr uint16_t EP0BUF = 0xE740;    // 64 bytes
inline constexpr uint16_t EP0BUF_SIZE = 64;

// USBCS
inline constexpr uint8_t USBCS_HSM = 0x80;
inline constexpr uint8_t USBCS_DISCON = 0x08;
inline constexpr uint8_t USBCS_NOSYNSOF = 0x04;
inline constexpr uint8_t USBCS_RENUM = 0x02;
inline constexpr uint8_t USBCS_SIGRSUME = 0x01;
// USBIRQ / USBIE
inline constexpr uint8_t USBIRQ_SUDAV = 0x01;
inline constexpr uint8_t USBIRQ_SUTOK = 0x04;
inline constexpr uint8_t USBIRQ_URES = 0x10;
inline constexpr uint8_t USBIRQ_HSGRANT = 0x20;
inline constexpr uint8_t USBIRQ_EP0ACK = 0x40;
inline constexpr uint8_t USBIRQ_ALL = 0x7F;
// EPIRQ / EPIE
inline constexpr uint8_t EPIRQ_EP0IN = 0x01;
inline constexpr uint8_t EPIRQ_EP0OUT = 0x02;
// EP0CS
inline constexpr uint8_t EP0CS_HSNAK = 0x80;
inline constexpr uint8_t EP0CS_BUSY = 0x02;
inline constexpr uint8_t EP0CS_STALL = 0x01;
// INTSETUP
inline constexpr uint8_t INTSETUP_AV2EN = 0x08;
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
inline constexpr uint8_t DESCRIPTOR_OTHER_SPEED = 7;

}  // namespace fx2::reg
