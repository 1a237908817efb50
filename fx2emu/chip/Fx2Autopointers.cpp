#include "Fx2Autopointers.h"

#include <vector>

namespace fx2 {

uint8_t Fx2Autopointers::ReadSfr(uint8_t address) const {
    switch (address) {
        case reg::AUTOPTRH1:
            return static_cast<uint8_t>(pointer_[0] >> 8);
        case reg::AUTOPTRL1:
            return static_cast<uint8_t>(pointer_[0]);
        case reg::AUTOPTRH2:
            return static_cast<uint8_t>(pointer_[1] >> 8);
        case reg::AUTOPTRL2:
            return static_cast<uint8_t>(pointer_[1]);
        default:
            return setup_;
    }
}

void Fx2Autopointers::WriteSfr(uint8_t address, uint8_t value) {
    const auto high = [value](uint16_t& p) { p = static_cast<uint16_t>(value << 8 | (p & 0xFF)); };
    const auto low = [value](uint16_t& p) { p = static_cast<uint16_t>((p & 0xFF00) | value); };
    switch (address) {
        case reg::AUTOPTRH1:
            return high(pointer_[0]);
        case reg::AUTOPTRL1:
            return low(pointer_[0]);
        case reg::AUTOPTRH2:
            return high(pointer_[1]);
        case reg::AUTOPTRL2:
            return low(pointer_[1]);
        default:
            setup_ = value & (reg::AUTOPTRSETUP_APTR2INC | reg::AUTOPTRSETUP_APTR1INC |
                              reg::AUTOPTRSETUP_APTREN);
            return;
    }
}

std::optional<uint16_t> Fx2Autopointers::Access(uint16_t xautodat) {
    if (!(setup_ & reg::AUTOPTRSETUP_APTREN)) {
        return std::nullopt;
    }
    const unsigned n = xautodat - reg::XAUTODAT1;
    const uint8_t increment = n == 0 ? reg::AUTOPTRSETUP_APTR1INC : reg::AUTOPTRSETUP_APTR2INC;
    const uint16_t at = pointer_[n];
    if (setup_ & increment) {
        pointer_[n] = static_cast<uint16_t>(at + 1);  // wraps at 0xFFFF
    }
    return at;
}

std::string Fx2Autopointers::Save() const {
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(pointer_[0] >> 8),
                                        static_cast<uint8_t>(pointer_[0]),
                                        static_cast<uint8_t>(pointer_[1] >> 8),
                                        static_cast<uint8_t>(pointer_[1]),
                                        setup_,
                                        plain_[0],
                                        plain_[1]};
    return "autopointers " + text::Hex(bytes) + '\n';
}

std::string Fx2Autopointers::Load(text::Lines& in) {
    std::string_view v;
    std::vector<uint8_t> b;
    if (!in.Next("autopointers", v) || !text::FromHex(v, b) || b.size() != 7) {
        return "bad autopointers";
    }
    pointer_ = {static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[2] << 8 | b[3])};
    setup_ = b[4];
    plain_ = {b[5], b[6]};
    return {};
}

}  // namespace fx2
