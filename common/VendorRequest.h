#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class SettingsStore;

// One vendor request as composed in a vendor request window.
struct TVendorRequestData {
    int32_t Request = 0;
    int32_t Value = 0;
    int32_t Index = 0;
    std::string WriteData;  // a byte list as typed
    std::string VRDescription;
    int32_t ReadLen = 0;
    std::string LastDir;  // "I" after a read, "O" after a write

    bool operator==(const TVendorRequestData&) const = default;
};

using TVendorRequestDatas = std::vector<TVendorRequestData>;

// "Desc Read [BC 0000 0000] 8 byte(s)" or "Desc Write [A0 E600 0000] = 1 byte(s): 01";
// anything but LastDir "I" is a write, and write data that does not parse raises.
std::string DescribeVendorRequest(const TVendorRequestData& record);
// Into the store's open key; each value is written on its own and a failed write
// is dropped.
void WriteVendorRequest(SettingsStore& store, const TVendorRequestData& record);
// From the store's open key; absent values read as 0 or empty; a value of another
// type raises.
void ReadVendorRequest(SettingsStore& store, TVendorRequestData& record);
// From history slot n, or the defaults in BaseKey for a negative slot; the record
// keeps what it held when the key does not exist.
void LoadVendorRequest(int32_t slot, TVendorRequestData& record);
// Stores the record in the given slot, or with slot -1 in the first slot that
// holds a request of the same description or, failing that, the first free slot.
// Raises before storing anything when the record cannot be described.
void AddToHistory(const TVendorRequestData& record, int32_t slot = -1);
// Replaces the list with the readable history slots in the store's order; false,
// leaving the list alone, when BaseKey does not exist.
bool LoadHistory(TVendorRequestDatas& list);

}  // namespace quorvel
