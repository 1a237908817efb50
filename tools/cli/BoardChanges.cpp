#include "BoardChanges.h"

#include <kelvor.h>

#include <algorithm>

namespace quorvel {

namespace {

bool SameBoard(const BoardIdentity& a, const BoardIdentity& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.port == b.port &&
           a.serial == b.serial;
}

// The boards of from that are not in to as they were.
std::vector<uint32_t> Missing(const BoardSnapshot& from, const BoardSnapshot& to) {
    std::vector<uint32_t> missing;
    for (const auto& [device, board] : from) {
        const auto now = to.find(device);
        if (now == to.end() || !SameBoard(now->second, board)) {
            missing.push_back(device);
        }
    }
    return missing;
}

}  // namespace

BoardChanges CompareLooks(const BoardSnapshot& before, const BoardSnapshot& after,
                          uint32_t feedChanges) {
    BoardChanges changes{Missing(before, after), Missing(after, before), {}};
    const bool unexplained =
        ((feedChanges & KELVOR_CHANGE_REMOVAL) != 0 && changes.removals.empty()) ||
        ((feedChanges & KELVOR_CHANGE_ARRIVAL) != 0 && changes.arrivals.empty());
    if (!unexplained) {
        return changes;
    }
    std::vector<uint32_t> candidates;
    for (const auto& [device, board] : before) {
        const auto now = after.find(device);
        if (now != after.end() && SameBoard(now->second, board)) {
            candidates.push_back(device);
        }
    }
    if (candidates.size() == 1) {
        for (std::vector<uint32_t>* list : {&changes.removals, &changes.arrivals}) {
            list->insert(std::upper_bound(list->begin(), list->end(), candidates.front()),
                         candidates.front());
        }
    } else {
        changes.unseen = std::move(candidates);
    }
    return changes;
}

}  // namespace quorvel
