#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Eeprom24.h"
#include "Fx2Text.h"

namespace fx2 {

namespace reg {
inline constexpr uint16_t I2CS = 0xE678;
inline constexpr uint16_t I2DAT = 0xE679;
inline constexpr uint16_t I2CTL = 0xE67A;
inline constexpr uint8_t I2CS_START = 0x80;
inline constexpr uint8_t I2CS_STOP = 0x40;
inline constexpr uint8_t I2CS_LASTRD = 0x20;
inline constexpr uint8_t I2CS_ID = 0x18;  // what the boot ROM found
inline constexpr uint8_t I2CS_ID_ONE_BYTE = 0x08;
inline constexpr uint8_t I2CS_ID_TWO_BYTE = 0x10;
inline constexpr uint8_t I2CS_BERR = 0x04;
inline constexpr uint8_t I2CS_ACK = 0x02;
inline constexpr uint8_t I2CS_DONE = 0x01;
inline constexpr uint8_t I2CTL_400KHZ = 0x01;
inline constexpr uint8_t I2CTL_STOPIE = 0x02;
}  // namespace reg

// The chip's I2C bus master (I2CS, I2DAT, I2CTL) and the EEPROMs on its bus.
// now is board time, for the EEPROMs' write cycles.
class Fx2I2c {
public:
    explicit Fx2I2c(std::vector<Eeprom24> targets = {}) : targets_(std::move(targets)) {}

    static bool Holds(uint16_t address) { return address >= reg::I2CS && address <= reg::I2CTL; }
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
