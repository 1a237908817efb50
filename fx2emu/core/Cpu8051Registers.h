#pragma once

#include <array>
#include <cstdint>

#include "Cpu8051Sfr.h"

// Which SFRs the 8051 core owns, their reset values and writable bits, as the
// FX2's register summary gives them; reserved bits keep their reset value.
namespace fx2 {

struct CoreSfr {
    bool owned = false;
    uint8_t reset = 0;
    uint8_t writable = 0xFF;
    // Firmware reads and writes it as storage: no catching up, nothing to look at.
    bool plainRead = false;
    bool plainWrite = false;
};

namespace detail {

struct CoreSfrRow {
    uint8_t address;
    uint8_t reset;
    uint8_t writable;
};

inline constexpr CoreSfrRow kCoreSfrRows[] = {
    {sfr::SP, 0x07, 0xFF},     {sfr::DPL0, 0x00, 0xFF},   {sfr::DPH0, 0x00, 0xFF},
    {sfr::DPL1, 0x00, 0xFF},   {sfr::DPH1, 0x00, 0xFF},   {sfr::DPS, 0x00, 0x01},
    {sfr::PCON, 0x30, 0x8F},   {sfr::TCON, 0x00, 0xFF},   {sfr::TMOD, 0x00, 0xFF},
    {sfr::TL0, 0x00, 0xFF},    {sfr::TL1, 0x00, 0xFF},    {sfr::TH0, 0x00, 0xFF},
    {sfr::TH1, 0x00, 0xFF},    {sfr::CKCON, 0x01, 0x3F},  {sfr::EXIF, 0x08, 0xF0},
    {sfr::MPAGE, 0x00, 0xFF},  {sfr::SCON0, 0x00, 0xFF},  {sfr::SBUF0, 0x00, 0xFF},
    {sfr::IE, 0x00, 0xFF},     {sfr::IP, 0x80, 0x7F},     {sfr::T2CON, 0x00, 0xFF},
    {sfr::RCAP2L, 0x00, 0xFF}, {sfr::RCAP2H, 0x00, 0xFF}, {sfr::TL2, 0x00, 0xFF},
    {sfr::TH2, 0x00, 0xFF},    {sfr::PSW, 0x00, 0xFF},    {sfr::EICON, 0x40, 0xB8},
    {sfr::ACC, 0x00, 0xFF},    {sfr::EIE, 0xE0, 0x1F},    {sfr::B, 0x00, 0xFF},
    {sfr::EIP, 0xE0, 0x1F},
};

// The timer counts are brought up to date before they are read; PSW's P is the
// parity of A. The flags timers and the serial port set are up to date between
// instructions, so TCON, SCON0 and T2CON read as storage.
constexpr bool ReadsAsStorage(uint8_t address) {
    switch (address) {
        case sfr::TL0:
        case sfr::TH0:
        case sfr::TL1:
        case sfr::TH1:
        case sfr::TL2:
        case sfr::TH2:
        case sfr::PSW:
            return false;
        default:
            return true;
    }
}

// Writes that change what the timers, the serial port or the interrupts do next.
constexpr bool WritesAsStorage(uint8_t address) {
    switch (address) {
        case sfr::TCON:
        case sfr::TMOD:
        case sfr::TL0:
        case sfr::TH0:
        case sfr::TL1:
        case sfr::TH1:
        case sfr::CKCON:
        case sfr::EXIF:
        case sfr::SCON0:
        case sfr::SBUF0:
        case sfr::IE:
        case sfr::IP:
        case sfr::T2CON:
        case sfr::RCAP2L:
        case sfr::RCAP2H:
        case sfr::TL2:
        case sfr::TH2:
        case sfr::EICON:
        case sfr::EIE:
        case sfr::EIP:
            return false;
        default:
            return true;
    }
}

constexpr std::array<CoreSfr, 128> BuildCoreSfrs() {
    std::array<CoreSfr, 128> table{};
    for (const CoreSfrRow& row : kCoreSfrRows) {
        table[row.address - 0x80u] = {true, row.reset, row.writable, ReadsAsStorage(row.address),
                                      WritesAsStorage(row.address)};
    }
    return table;
}

}  // namespace detail

// By address - 0x80.
inline constexpr std::array<CoreSfr, 128> kCoreSfrs = detail::BuildCoreSfrs();

constexpr const std::array<CoreSfr, 128>& CoreSfrs() {
    return kCoreSfrs;
}

// CPUCS (XDATA 0xE600): CLKSPD in bits 4:3 (00 12 MHz, 01 24, 10 48), CLKINV,
// CLKOE; bit 0 (8051RES) is the host's. After reset: 12 MHz, CLKOUT enabled.
inline constexpr uint8_t kCpucsReset = 0x02;
inline constexpr uint8_t kCpucsClkspd = 0x18;
inline constexpr uint8_t kCpucsWritable = 0x1E;

}  // namespace fx2
