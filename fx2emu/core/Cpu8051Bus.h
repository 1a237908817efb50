#pragma once

#include <cstdint>

namespace fx2 {

// What the rest of the chip offers the 8051 core: the XDATA space beyond the
// code RAM and the special function registers the core does not own. A false
// return means nothing answers there; the core then records the address.
class Cpu8051Bus {
public:
    virtual bool ReadXdata(uint16_t address, uint8_t& value) = 0;
    virtual bool WriteXdata(uint16_t address, uint8_t value) = 0;
    virtual bool ReadSfr(uint8_t address, uint8_t& value) = 0;
    virtual bool WriteSfr(uint8_t address, uint8_t value) = 0;
    // An LJMP at the INT2 or INT4 vector: true with the low address byte the
    // chip substitutes for its own while it autovectors.
    virtual bool Autovector(uint16_t /*vector*/, uint8_t& /*low*/) { return false; }

protected:
    ~Cpu8051Bus() = default;
};

}  // namespace fx2
