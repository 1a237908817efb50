#pragma once

#include <cstdint>

// The FX2's special function registers and bits that the 8051 core owns.
namespace fx2::sfr {

inline constexpr uint8_t SP = 0x81;
inline constexpr uint8_t DPL0 = 0x82;
inline constexpr uint8_t DPH0 = 0x83;
inline constexpr uint8_t DPL1 = 0x84;
inline constexpr uint8_t DPH1 = 0x85;
inline constexpr uint8_t DPS = 0x86;
inline constexpr uint8_t PCON = 0x87;
inline constexpr uint8_t TCON = 0x88;
inline constexpr uint8_t TMOD = 0x89;
inline constexpr uint8_t TL0 = 0x8A;
inline constexpr uint8_t TL1 = 0x8B;
inline constexpr uint8_t TH0 = 0x8C;
inline constexpr uint8_t TH1 = 0x8D;
inline constexpr uint8_t CKCON = 0x8E;
inline constexpr uint8_t EXIF = 0x91;
inline constexpr uint8_t MPAGE = 0x92;
inline constexpr uint8_t SCON0 = 0x98;
inline constexpr uint8_t SBUF0 = 0x99;
inline constexpr uint8_t IE = 0xA8;
inline constexpr uint8_t IP = 0xB8;
inline constexpr uint8_t T2CON = 0xC8;
inline constexpr uint8_t RCAP2L = 0xCA;
inline constexpr uint8_t RCAP2H = 0xCB;
inline constexpr uint8_t TL2 = 0xCC;
inline constexpr uint8_t TH2 = 0xCD;
inline constexpr uint8_t PSW = 0xD0;
inline constexpr uint8_t EICON = 0xD8;
inline constexpr uint8_t ACC = 0xE0;
inline constexpr uint8_t EIE = 0xE8;
inline constexpr uint8_t B = 0xF0;
inline constexpr uint8_t EIP = 0xF8;

// PSW
inline constexpr uint8_t PSW_CY = 0x80;
inline constexpr uint8_t PSW_AC = 0x40;
inline constexpr uint8_t PSW_OV = 0x04;
inline constexpr uint8_t PSW_BANK = 0x18;
// TCON
inline constexpr uint8_t TCON_TF1 = 0x80;
inline constexpr uint8_t TCON_TR1 = 0x40;
inline constexpr uint8_t TCON_TF0 = 0x20;
inline constexpr uint8_t TCON_TR0 = 0x10;
inline constexpr uint8_t TCON_IE1 = 0x08;
inline constexpr uint8_t TCON_IT1 = 0x04;
inline constexpr uint8_t TCON_IE0 = 0x02;
inline constexpr uint8_t TCON_IT0 = 0x01;
// T2CON
inline constexpr uint8_t T2CON_TF2 = 0x80;
inline constexpr uint8_t T2CON_EXF2 = 0x40;
inline constexpr uint8_t T2CON_RCLK = 0x20;
inline constexpr uint8_t T2CON_TCLK = 0x10;
inline constexpr uint8_t T2CON_TR2 = 0x04;
inline constexpr uint8_t T2CON_CT2 = 0x02;
inline constexpr uint8_t T2CON_CPRL2 = 0x01;
// SCON0
inline constexpr uint8_t SCON_TI = 0x02;
inline constexpr uint8_t SCON_RI = 0x01;
inline constexpr uint8_t SCON_SM2 = 0x20;
// EXIF: INT2 (USB), INT3 (I2C), INT4, INT5 requests
inline constexpr uint8_t EXIF_USBINT = 0x10;
inline constexpr uint8_t EXIF_I2CINT = 0x20;
inline constexpr uint8_t EXIF_IE4 = 0x40;
inline constexpr uint8_t EXIF_IE5 = 0x80;
// EICON: INT6 request
inline constexpr uint8_t EICON_INT6 = 0x08;
// PCON
inline constexpr uint8_t PCON_SMOD0 = 0x80;
// CKCON: timer clock CLKOUT/4 instead of /12, MOVX stretch
inline constexpr uint8_t CKCON_T0M = 0x08;
inline constexpr uint8_t CKCON_T1M = 0x10;
inline constexpr uint8_t CKCON_T2M = 0x20;
inline constexpr uint8_t CKCON_MD = 0x07;
// IE
inline constexpr uint8_t IE_EA = 0x80;

}  // namespace fx2::sfr
