#pragma once

#include <kelvor.h>

#include <cstdint>
#include <ostream>

// The limits of kelvor.h as rows that both device libraries must answer alike,
// on a bus with one bare board at index 0 and none at 31.
struct RequestLimitCase {
    const char* name;
    uint32_t device, request, value, index, count;
    bool buffer;
    uint32_t code;  // for the write and the read alike
};

inline void PrintTo(const RequestLimitCase& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr RequestLimitCase kRequestLimitCases[] = {
    {"LargestTransfer", 0, 0xA0, 0, 0, KELVOR_MAX_TRANSFER, true, 0},
    {"TransferOneByteTooLong", 0, 0xA0, 0, 0, KELVOR_MAX_TRANSFER + 1, true, 87},
    {"TransferAsLongAsAField", 0, 0xA0, 0, 0, KELVOR_MAX_FIELD, true, 87},
    {"EmptyWithoutBuffer", 0, 0xA0, 0, 0, 0, false, 0},
    {"BytesWithoutBuffer", 0, 0xA0, 0, 0, 1, false, 87},
    {"LastDeviceAbsent", KELVOR_MAX_DEVICES - 1, 0xA0, 0, 0, 1, true, 1167},
    {"DevicePastTheLast", KELVOR_MAX_DEVICES, 0xA0, 0, 0, 1, true, 87},
    {"LargestRequestStalls", 0, KELVOR_MAX_REQUEST, 0, 0, 1, true, 31},
    {"RequestPastAByte", 0, KELVOR_MAX_REQUEST + 1, 0, 0, 1, true, 87},
    {"LargestValueAndIndex", 0, 0xA0, KELVOR_MAX_FIELD, KELVOR_MAX_FIELD, 1, true, 0},
    {"ValuePastAWord", 0, 0xA0, KELVOR_MAX_FIELD + 1, 0, 1, true, 87},
    {"IndexPastAWord", 0, 0xA0, 0, KELVOR_MAX_FIELD + 1, 1, true, 87},
};

// Sends the case's write and read through lib and checks their codes, and that
// the read's *count is what arrived: the whole count on success, else 0.
void ExpectRequestLimit(const KelvorEntries& lib, const RequestLimitCase& c);
