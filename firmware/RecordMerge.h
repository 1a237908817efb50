#pragma once

#include <kelvor.h>

#include <cstddef>
#include <vector>

#include "FirmwareDownload.h"

namespace quorvel {

// The longest request a merged upload sends.
inline constexpr size_t kMaxMergedRequest = KELVOR_MAX_TRANSFER;

// Joins runs of adjacent records (each starting where the one before it ended)
// into requests of at most maxBytes, in file order. A record is never moved,
// split or joined across a gap, an overlap or the edge of a RAM region; one
// longer than maxBytes stays as it is. Records without data write nothing and
// are left out.
std::vector<FirmwareRecord> MergeAdjacentRecords(const std::vector<FirmwareRecord>& records,
                                                 size_t maxBytes = kMaxMergedRequest);

}  // namespace quorvel
