#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Eeprom24.h"
#include "Fx2Registers.h"
#include "Fx2Text.h"

namespace fx2 {

// The chip's I2C bus master (I2CS, I2DAT, I2CTL) and the EEPROMs on its bus.
// now is board time, for the EEPROMs' write cycles.
class Fx2I2c {
public:
    explicit Fx2I2c(std::vector<Eeprom24> targets = {}) : targets_(std::move(targets)) {}

    // Reports whether the access ended a byte or a STOP, for the I2C interrupt.
    uint8_t Read(uint16_t address, uint64_t now, bool& interrupt);
    void Write(uint16_t address, uint8_t value, uint64_t now, bool& interrupt);

    const std::vector<Eeprom24>& Targets() const { return targets_; }
    // The boot ROM's result in I2CS.ID, and its 400 kHz choice.
    void SetBootResult(uint8_t idBits, bool fast);

    std::string Save() const;
    // Empty on success, else why the text was refused.
    std::string Load(text::Lines& in);

private:
    Eeprom24* Selected();

    std::vector<Eeprom24> targets_;
    uint8_t i2cs_ = 0;
    uint8_t i2dat_ = 0;
    uint8_t i2ctl_ = 0;
    int selected_ = -1;  // the target addressed since START, -1 for none
    bool reading_ = false;
    bool inTransfer_ = false;  // between START and STOP
};

}  // namespace fx2
