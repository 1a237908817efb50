#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The 16 KB main RAM an Intel HEX image leaves on a cleared FX2: data records
// (type 00) placed at their addresses, everything else zero. Written apart from
// the download so that it can judge it.
std::vector<uint8_t> ExpectedMainRam(const std::string& hexFile);
