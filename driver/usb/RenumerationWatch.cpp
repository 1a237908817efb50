#include "RenumerationWatch.h"

#include <algorithm>

namespace kelvor {

void RenumerationWatch::Expect(const PortPath& port, uint8_t address, Clock::time_point now) {
    expected_[port] = Expected{address, now + kWindow};
    returned_.erase(port);
}

bool RenumerationWatch::Claims(const PortPath& port, uint8_t address, Clock::time_point now) {
    if (const auto back = returned_.find(port); back != returned_.end()) {
        return back->second == address;
    }
    const auto expected = expected_.find(port);
    // Still at the old address: the board has not left yet.
    if (expected == expected_.end() || now >= expected->second.deadline ||
        expected->second.oldAddress == address) {
        return false;
    }
    returned_[port] = address;
    expected_.erase(expected);
    return true;
}

void RenumerationWatch::Retain(const std::vector<Present>& present, Clock::time_point now) {
    std::erase_if(returned_, [&](const auto& entry) {
        return std::none_of(present.begin(), present.end(), [&](const Present& p) {
            return p.port == entry.first && p.address == entry.second;
        });
    });
    std::erase_if(expected_, [&](const auto& entry) { return now >= entry.second.deadline; });
}

}  // namespace kelvor
