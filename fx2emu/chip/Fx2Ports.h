#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Fx2Registers.h"

namespace fx2 {

// Ports A-E: the output latches IOA-IOE and the enables OEA-OEE. Nothing drives
// the pins from outside, so a pin set as input reads back its latch.
class Fx2Ports {
public:
    static constexpr unsigned kCount = 5;

    // The port an SFR belongs to, and whether it is the OE register.
    static std::optional<std::pair<unsigned, bool>> Decode(uint8_t sfr) {
        switch (sfr) {
            case reg::IOA:
                return std::pair{0u, false};
            case reg::IOB:
                return std::pair{1u, false};
            case reg::IOC:
                return std::pair{2u, false};
            case reg::IOD:
                return std::pair{3u, false};
            case reg::IOE:
                return std::pair{4u, false};
            default:
                if (sfr >= reg::OEA && sfr <= reg::OEE) {
                    return std::pair{unsigned(sfr - reg::OEA), true};
                }
                return std::nullopt;
        }
    }
    bool Read(uint8_t sfr, uint8_t& value) const {
        const auto port = Decode(sfr);
        if (port) {
            value = port->second ? oe[port->first] : latch[port->first];
        }
        return port.has_value();
    }
    bool Write(uint8_t sfr, uint8_t value) {
        const auto port = Decode(sfr);
        if (port) {
            (port->second ? oe : latch)[port->first] = value;
        }
        return port.has_value();
    }

    std::array<uint8_t, kCount> latch{};
    std::array<uint8_t, kCount> oe{};
};

}  // namespace fx2
