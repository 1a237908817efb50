#include "Fx2I2c.h"

#include <cstdio>

namespace fx2 {

namespace {

constexpr uint8_t kFirmwareBits = reg::I2CS_START | reg::I2CS_STOP | reg::I2CS_LASTRD;

}  // namespace

Eeprom24* Fx2I2c::Selected() {
    return selected_ >= 0 ? &targets_[static_cast<size_t>(selected_)] : nullptr;
}

void Fx2I2c::SetBootResult(uint8_t idBits, bool fast) {
    i2cs_ = static_cast<uint8_t>((i2cs_ & ~reg::I2CS_ID) | (idBits & reg::I2CS_ID));
    i2ctl_ = fast ? reg::I2CTL_400KHZ : 0;
}

uint8_t Fx2I2c::Read(uint16_t address, uint64_t now, bool& interrupt) {
    if (address == reg::I2CS) {
        return i2cs_;
    }
    if (address == reg::I2CTL) {
        return i2ctl_;
    }
    // Reading I2DAT in a read hands over the byte received and clocks in the
    // next, unless STOP was asked for: then the STOP goes out instead.
    const uint8_t value = i2dat_;
    if (!inTransfer_ || !reading_) {
        return value;
    }
    i2cs_ = static_cast<uint8_t>(i2cs_ & ~reg::I2CS_DONE);
    if (i2cs_ & reg::I2CS_STOP) {
        if (Eeprom24* target = Selected()) {
            target->Stop(now);
        }
        inTransfer_ = false;
        selected_ = -1;
        i2cs_ = static_cast<uint8_t>(i2cs_ & ~(reg::I2CS_STOP | reg::I2CS_LASTRD));
        interrupt = (i2ctl_ & reg::I2CTL_STOPIE) != 0;
        return value;
    }
    Eeprom24* target = Selected();
    i2dat_ = target ? target->Read() : 0xFF;
    i2cs_ = static_cast<uint8_t>(i2cs_ | reg::I2CS_DONE);
    interrupt = true;
    return value;
}

void Fx2I2c::Write(uint16_t address, uint8_t value, uint64_t now, bool& interrupt) {
    if (address == reg::I2CTL) {
        i2ctl_ = value & (reg::I2CTL_400KHZ | reg::I2CTL_STOPIE);
        return;
    }
    if (address == reg::I2CS) {
        // Firmware sets START, STOP and LASTRD; the controller clears them.
        i2cs_ = static_cast<uint8_t>(i2cs_ | (value & kFirmwareBits));
        // A STOP asked for between bytes of a write, or with nothing under way,
        // goes out at once.
        if ((i2cs_ & reg::I2CS_STOP) && !(inTransfer_ && reading_)) {
            if (Eeprom24* target = Selected()) {
                target->Stop(now);
            }
            inTransfer_ = false;
            selected_ = -1;
            i2cs_ = static_cast<uint8_t>(i2cs_ & ~reg::I2CS_STOP);
            interrupt = (i2ctl_ & reg::I2CTL_STOPIE) != 0;
        }
        return;
    }
    i2dat_ = value;
    bool acked = false;
    if (i2cs_ & reg::I2CS_START) {
        // START, then the address byte: 7-bit address and the read bit.
        i2cs_ = static_cast<uint8_t>(i2cs_ & ~reg::I2CS_START);
        inTransfer_ = true;
        reading_ = (value & 1) != 0;
        selected_ = -1;
        for (size_t i = 0; i < targets_.size(); ++i) {
            if (targets_[i].Type().address == value >> 1 && targets_[i].Select(reading_, now)) {
                selected_ = static_cast<int>(i);
                acked = true;
            }
        }
    } else if (Eeprom24* target = inTransfer_ && !reading_ ? Selected() : nullptr) {
        acked = target->Write(value);
    }
    i2cs_ = static_cast<uint8_t>((i2cs_ & ~reg::I2CS_ACK) | (acked ? reg::I2CS_ACK : 0) |
                                 reg::I2CS_DONE);
    interrupt = true;
}

std::string Fx2I2c::Save() const {
    char line[64];
    std::snprintf(line, sizeof line, "i2c %02X %02X %02X %d %d %d\n", i2cs_, i2dat_, i2ctl_,
                  selected_, reading_ ? 1 : 0, inTransfer_ ? 1 : 0);
    std::string out = line;
    out.append("eeproms ").append(std::to_string(targets_.size())).append("\n");
    for (const Eeprom24& target : targets_) {
        out.append(target.Save()).append("\n");
    }
    return out;
}

std::string Fx2I2c::Load(text::Lines& in) {
    std::string_view v;
    unsigned i2cs = 0, i2dat = 0, i2ctl = 0;
    int selected = -1, reading = 0, inTransfer = 0;
    if (!in.Next("i2c", v) ||
        std::sscanf(std::string(v).c_str(), "%2X %2X %2X %d %d %d", &i2cs, &i2dat, &i2ctl,
                    &selected, &reading, &inTransfer) != 6 ||
        i2cs > 0xFF || i2dat > 0xFF || i2ctl > 0xFF) {
        return "bad I2C controller state";
    }
    uint64_t count = 0;
    if (!in.Next("eeproms", v) || !text::Number(v, count) || count > 2) {
        return "bad number of EEPROMs";
    }
    targets_.clear();
    for (uint64_t i = 0; i < count; ++i) {
        std::optional<Eeprom24> target =
            in.Next("eeprom", v) ? Eeprom24::Load("eeprom " + std::string(v)) : std::nullopt;
        if (!target) {
            return "bad EEPROM";
        }
        targets_.push_back(std::move(*target));
    }
    if (selected < -1 || selected >= static_cast<int>(targets_.size())) {
        return "bad I2C controller state";
    }
    i2cs_ = static_cast<uint8_t>(i2cs);
    i2dat_ = static_cast<uint8_t>(i2dat);
    i2ctl_ = static_cast<uint8_t>(i2ctl);
    selected_ = selected;
    reading_ = reading != 0;
    inTransfer_ = inTransfer != 0;
    return {};
}

}  // namespace fx2
