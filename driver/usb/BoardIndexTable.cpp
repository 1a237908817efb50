#include "BoardIndexTable.h"

#include <algorithm>
#include <set>

namespace kelvor {

void BoardIndexTable::Update(const std::vector<PortPath>& present) {
    for (std::optional<PortPath>& slot : slots_) {
        if (slot && std::find(present.begin(), present.end(), *slot) == present.end()) {
            slot.reset();
        }
    }
    // Port order, so that the same bus always gives the same indices.
    const std::set<PortPath> ordered(present.begin(), present.end());
    std::vector<PortPath> fresh;
    for (const PortPath& port : ordered) {
        if (IndexOf(port)) {
            continue;
        }
        const auto old = remembered_.find(port);
        if (old != remembered_.end() && !slots_[old->second]) {
            slots_[old->second] = port;
        } else {
            fresh.push_back(port);
        }
    }
    for (const PortPath& port : fresh) {
        const std::optional<unsigned> index = LowestFree();
        if (!index) {
            break;
        }
        slots_[*index] = port;
        remembered_[port] = *index;
    }
}

void BoardIndexTable::Clear() {
    for (std::optional<PortPath>& slot : slots_) {
        slot.reset();
    }
}

std::optional<unsigned> BoardIndexTable::IndexOf(const PortPath& port) const {
    for (unsigned i = 0; i < kMaxBoards; ++i) {
        if (slots_[i] == port) {
            return i;
        }
    }
    return std::nullopt;
}

const PortPath* BoardIndexTable::At(unsigned index) const {
    if (index >= kMaxBoards || !slots_[index]) {
        return nullptr;
    }
    return &*slots_[index];
}

uint32_t BoardIndexTable::Mask() const {
    uint32_t mask = 0;
    for (unsigned i = 0; i < kMaxBoards; ++i) {
        if (slots_[i]) {
            mask |= 1u << i;
        }
    }
    return mask;
}

std::optional<unsigned> BoardIndexTable::LowestFree() const {
    for (unsigned i = 0; i < kMaxBoards; ++i) {
        if (!slots_[i]) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace kelvor
