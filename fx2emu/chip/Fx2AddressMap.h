#pragma once

#include <array>
#include <cstdint>

#include "Fx2Protocol.h"
#include "Fx2Registers.h"

// Which part of the model owns each XDATA address, and each SFR that the 8051
// core does not own itself (those are in Cpu8051Registers.cpp). A new register
// is a row here and a case in the part that owns it.
namespace fx2 {

enum class XdataPart : uint8_t {
    None,
    CodeRam,
    ScratchRam,
    Cpucs,
    UsbRegisters,
    I2c,
    Endpoints,
    Autopointers,
};

struct XdataRange {
    uint16_t first;
    uint16_t last;
    XdataPart part;
};

// Where rows overlap, the narrower one owns the addresses: CPUCS, the I2C
// controller, the endpoints' registers and buffers and the autopointers' data
// registers sit inside the register block that the USB engine owns otherwise.
// The core reads and writes the code RAM and CPUCS itself.
inline constexpr XdataRange kXdataMap[] = {
    {MAIN_RAM.first, MAIN_RAM.last, XdataPart::CodeRam},
    {SCRATCH_RAM.first, SCRATCH_RAM.last, XdataPart::ScratchRam},
    {reg::REGISTERS_FIRST, reg::REGISTERS_LAST, XdataPart::UsbRegisters},
    {REG_CPUCS, REG_CPUCS, XdataPart::Cpucs},
    {reg::I2CS, reg::I2CTL, XdataPart::I2c},
    {reg::XAUTODAT1, reg::XAUTODAT2, XdataPart::Autopointers},
    {reg::FIFORESET, reg::FIFORESET, XdataPart::Endpoints},
    {reg::REVCTL, reg::REVCTL, XdataPart::Endpoints},
    {reg::EP1OUTCFG, reg::EP8FIFOCFG, XdataPart::Endpoints},
    {reg::OUTPKTEND, reg::OUTPKTEND, XdataPart::Endpoints},
    {reg::EP2FIFOIE, reg::EP8FIFOIRQ, XdataPart::Endpoints},
    {reg::INT4IVEC, reg::INT4IVEC, XdataPart::Endpoints},
    {reg::EP1OUTBC, reg::EP8BCL, XdataPart::Endpoints},
    {reg::EP1OUTCS, reg::EP8FIFOFLGS, XdataPart::Endpoints},
    {reg::EP1OUTBUF, reg::REGISTERS_LAST, XdataPart::Endpoints},
    {reg::EP2FIFOBUF, reg::EPFIFOBUF_LAST, XdataPart::Endpoints},
};

constexpr XdataPart XdataOwner(uint16_t address) {
    const XdataRange* owner = nullptr;
    for (const XdataRange& row : kXdataMap) {
        if (address >= row.first && address <= row.last &&
            (owner == nullptr || row.last - row.first < owner->last - owner->first)) {
            owner = &row;
        }
    }
    return owner != nullptr ? owner->part : XdataPart::None;
}

// Two rows are apart or one lies inside the other, never the same width
// over the same addresses: the owner of every address is plain.
constexpr bool XdataMapIsPlain() {
    for (const XdataRange& a : kXdataMap) {
        for (const XdataRange& b : kXdataMap) {
            const bool apart = a.last < b.first || b.last < a.first;
            const bool inside = a.first >= b.first && a.last <= b.last;
            const bool around = b.first >= a.first && b.last <= a.last;
            if (&a != &b && !apart &&
                (a.last - a.first == b.last - b.first || !(inside || around))) {
                return false;
            }
        }
    }
    return true;
}
static_assert(XdataMapIsPlain());

enum class SfrPart : uint8_t { None, Ports, InterruptClear, Endpoints, Autopointers, Idle };

struct SfrRow {
    uint8_t address = 0;
    SfrPart part = SfrPart::None;
    // Idle: what it reads; writes are dropped.
    uint8_t idle = 0;
};

inline constexpr SfrRow kSfrMap[] = {
    {reg::IOA, SfrPart::Ports},
    {reg::IOB, SfrPart::Ports},
    {reg::IOC, SfrPart::Ports},
    {reg::IOD, SfrPart::Ports},
    {reg::IOE, SfrPart::Ports},
    {reg::OEA, SfrPart::Ports},
    {reg::OEB, SfrPart::Ports},
    {reg::OEC, SfrPart::Ports},
    {reg::OED, SfrPart::Ports},
    {reg::OEE, SfrPart::Ports},
    // Any write clears INT2 (USB) or INT4 in EXIF.
    {reg::INT2CLR, SfrPart::InterruptClear},
    {reg::INT4CLR, SfrPart::InterruptClear},
    // The endpoints' flags, read-only.
    {reg::EP2468STAT, SfrPart::Endpoints},
    {reg::EP24FIFOFLGS, SfrPart::Endpoints},
    {reg::EP68FIFOFLGS, SfrPart::Endpoints},
    {reg::EP01STAT, SfrPart::Endpoints},
    {reg::AUTOPTRH1, SfrPart::Autopointers},
    {reg::AUTOPTRL1, SfrPart::Autopointers},
    {reg::AUTOPTRH2, SfrPart::Autopointers},
    {reg::AUTOPTRL2, SfrPart::Autopointers},
    {reg::AUTOPTRSETUP, SfrPart::Autopointers},
    // The GPIF, which this model leaves out, as an idle chip shows it: done.
    {reg::GPIFTRIG, SfrPart::Idle, 0x80},
};

// kSfrMap by address - 0x80; a row named twice does not compile.
inline constexpr std::array<SfrRow, 128> kSfrOwners = [] {
    std::array<SfrRow, 128> owners{};
    for (const SfrRow& row : kSfrMap) {
        if (row.address < 0x80 || owners[row.address - 0x80u].part != SfrPart::None) {
            throw "an SFR row outside the SFRs or named twice";
        }
        owners[row.address - 0x80u] = row;
    }
    return owners;
}();

}  // namespace fx2
