#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Fx2Registers.h"
#include "Fx2Text.h"

namespace fx2 {

// The two autopointers: AUTOPTRH1/L1 and AUTOPTRH2/L2 (SFRs) point into XDATA,
// and each MOVX on XAUTODAT1 or XAUTODAT2 reaches the byte there, then moves the
// pointer on by one when AUTOPTRSETUP says so. The board does the access.
class Fx2Autopointers {
public:
    uint8_t ReadSfr(uint8_t address) const;
    void WriteSfr(uint8_t address, uint8_t value);

    // For an access to XAUTODAT1/2: the address it reaches, and the pointer
    // moves on. With APTREN clear there is none, and XAUTODATn is a plain byte.
    std::optional<uint16_t> Access(uint16_t xautodat);
    uint8_t& Plain(uint16_t xautodat) { return plain_[xautodat - reg::XAUTODAT1]; }

    std::string Save() const;
    // Reads what Save wrote; empty on success, else why the text was refused.
    std::string Load(text::Lines& in);

private:
    std::array<uint16_t, 2> pointer_{};
    uint8_t setup_ = reg::AUTOPTRSETUP_APTR1INC | reg::AUTOPTRSETUP_APTR2INC;
    std::array<uint8_t, 2> plain_{};
};

}  // namespace fx2
