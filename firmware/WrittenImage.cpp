#include "WrittenImage.h"

#include <algorithm>
#include <iterator>

#include "Fx2Protocol.h"

namespace quorvel {

namespace {

constexpr uint32_t kSpace = 0x10000;

// The RAM region holding the address, or -1 outside RAM.
int RegionOf(uint32_t address) {
    for (size_t i = 0; i < std::size(fx2::RAM_REGIONS); ++i) {
        if (address >= fx2::RAM_REGIONS[i].first && address <= fx2::RAM_REGIONS[i].last) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

std::vector<FirmwareRecord> WrittenRanges(const std::vector<FirmwareRecord>& requests,
                                          size_t maxBytes) {
    ByteString memory(kSpace, '\0');
    std::vector<bool> written(kSpace, false);
    for (const FirmwareRecord& request : requests) {
        for (size_t i = 0; i < request.data.size() && request.address + i < kSpace; ++i) {
            memory[request.address + i] = request.data[i];
            written[request.address + i] = true;
        }
    }
    const size_t limit = std::max<size_t>(maxBytes, 1);
    std::vector<FirmwareRecord> ranges;
    uint32_t address = 0;
    while (address < kSpace) {
        if (!written[address]) {
            ++address;
            continue;
        }
        const uint32_t first = address;
        const int region = RegionOf(first);
        while (address < kSpace && written[address] && address - first < limit &&
               RegionOf(address) == region) {
            ++address;
        }
        ranges.push_back({static_cast<uint16_t>(first), memory.substr(first, address - first)});
    }
    return ranges;
}

}  // namespace quorvel
