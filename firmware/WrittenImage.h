#pragma once

#include <cstddef>
#include <vector>

#include "FirmwareDownload.h"

namespace quorvel {

// What the board's memory holds once the requests have run in order: every
// written byte, the later request's where two overlap, as ascending runs of at
// most maxBytes that never cross the edge of a RAM region.
std::vector<FirmwareRecord> WrittenRanges(const std::vector<FirmwareRecord>& requests,
                                          size_t maxBytes);

}  // namespace quorvel
