#include "RecordMerge.h"

#include "Fx2Protocol.h"

namespace quorvel {

namespace {

uint32_t End(const FirmwareRecord& record) {
    return uint32_t{record.address} + static_cast<uint32_t>(record.data.size());
}

bool CanJoin(const FirmwareRecord& into, const FirmwareRecord& next, size_t maxBytes) {
    const size_t joined = into.data.size() + next.data.size();
    return next.address == End(into) && joined <= maxBytes &&
           fx2::InRam(into.address, static_cast<uint32_t>(joined));
}

}  // namespace

std::vector<FirmwareRecord> MergeAdjacentRecords(const std::vector<FirmwareRecord>& records,
                                                 size_t maxBytes) {
    std::vector<FirmwareRecord> requests;
    for (const FirmwareRecord& record : records) {
        if (record.data.empty()) {
            continue;
        }
        if (!requests.empty() && CanJoin(requests.back(), record, maxBytes)) {
            requests.back().data += record.data;
        } else {
            requests.push_back(record);
        }
    }
    return requests;
}

}  // namespace quorvel
