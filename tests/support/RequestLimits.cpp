#include "RequestLimits.h"

#include <gtest/gtest.h>

#include <vector>

void ExpectRequestLimit(const KelvorEntries& lib, const RequestLimitCase& c) {
    std::vector<uint8_t> bytes(c.count + 1u);
    uint8_t* buffer = c.buffer ? bytes.data() : nullptr;
    EXPECT_EQ(lib.GenericVendorWrite(c.device, c.request, c.value, c.index, c.count, buffer),
              c.code)
        << "write";
    uint32_t count = c.count;
    EXPECT_EQ(lib.GenericVendorRead(c.device, c.request, c.value, c.index, &count, buffer), c.code)
        << "read";
    EXPECT_EQ(count, c.code == 0 ? c.count : 0u) << "read's count";
}
