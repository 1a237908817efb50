#pragma once

#include <chrono>
#include <string>

namespace quorvel {

// "2024-05-01T12:34:56.789+02:00": the local time to the millisecond with the
// zone's offset, as ISO 8601 writes it.
std::string IsoTimeStamp(std::chrono::system_clock::time_point time);

}  // namespace quorvel
