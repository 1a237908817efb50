#include "SettingsLayout.h"

#include "Utils.h"

namespace quorvel {

std::string HistorySlotName(uint32_t slot) {
    return std::string(HistoryKeyPrefix) + Hex(slot, 2);
}

std::string HistorySlotKey(uint32_t slot) {
    return std::string(BaseKey) + HistorySlotName(slot) + "\\";
}

}  // namespace quorvel
