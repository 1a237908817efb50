#include "Cpu8051Registers.h"

#include "Cpu8051Sfr.h"

namespace fx2 {

namespace {

struct Row {
    uint8_t address;
    uint8_t reset;
    uint8_t writable;
};

constexpr Row kRows[] = {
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

constexpr std::array<CoreSfr, 128> Build() {
    std::array<CoreSfr, 128> table{};
    for (const Row& row : kRows) {
        table[row.address - 0x80u] = {true, row.reset, row.writable};
    }
    return table;
}

constexpr std::array<CoreSfr, 128> kTable = Build();

}  // namespace

const std::array<CoreSfr, 128>& CoreSfrs() {
    return kTable;
}

}  // namespace fx2
