#include "Fx2BootRom.h"

#include "Fx2I2c.h"

namespace fx2 {

namespace {

constexpr uint8_t kC0 = 0xC0;
constexpr uint8_t kC2 = 0xC2;
constexpr size_t kHeaderBytes = 8;
constexpr uint8_t kLastRecord = 0x80;

const Eeprom24* BootEeprom(const std::vector<Eeprom24>& targets) {
    for (const Eeprom24::Kind& kind : {Eeprom24::k24C02, Eeprom24::k24LC128}) {
        for (const Eeprom24& target : targets) {
            if (target.Type().address == kind.address) {
                return &target;
            }
        }
    }
    return nullptr;
}

// C2 records after the header; a record running past the end stops the load
// with the 8051 still in reset.
void ReadRecords(const std::vector<uint8_t>& m, BootLoad& load) {
    size_t at = kHeaderBytes;
    while (at + 4 <= m.size()) {
        const size_t length = size_t{static_cast<uint8_t>(m[at] & 0x03)} << 8 | m[at + 1];
        const bool last = (m[at] & kLastRecord) != 0;
        const uint16_t address = static_cast<uint16_t>(m[at + 2] << 8 | m[at + 3]);
        if (at + 4 + length > m.size()) {
            return;
        }
        const auto data = m.begin() + static_cast<std::ptrdiff_t>(at + 4);
        load.records.push_back({address, std::vector<uint8_t>(data, data + length)});
        at += 4 + length;
        if (last) {
            return;
        }
    }
}

}  // namespace

BootLoad ReadBootEeprom(const std::vector<Eeprom24>& targets) {
    BootLoad load;
    const Eeprom24* eeprom = BootEeprom(targets);
    if (eeprom == nullptr) {
        return load;
    }
    load.idBits = eeprom->Type().addressBytes == 1 ? reg::I2CS_ID_ONE_BYTE : reg::I2CS_ID_TWO_BYTE;
    const std::vector<uint8_t>& m = eeprom->Contents();
    if (m[0] != kC0 && m[0] != kC2) {
        return load;
    }
    load.vendor = static_cast<uint16_t>(m[1] | m[2] << 8);
    load.product = static_cast<uint16_t>(m[3] | m[4] << 8);
    load.device = static_cast<uint16_t>(m[5] | m[6] << 8);
    load.config = m[7];
    if (m[0] == kC2) {
        ReadRecords(m, load);
    }
    return load;
}

}  // namespace fx2
