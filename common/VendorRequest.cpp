#include "VendorRequest.h"

#include <functional>
#include <optional>

#include "Errors.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "Utils.h"

namespace quorvel {

namespace {

// Slot numbers in key names have at most eight hex digits.
constexpr size_t kMaxSlotDigits = 8;

std::string Hex32(int32_t x, int width) {
    return Hex(static_cast<uint32_t>(x), width);
}

// A failed write of one value does not keep the others from being written.
void WriteAlone(const std::function<void()>& write) {
    try {
        write();
    } catch (const Error&) {
    }
}

bool OpenSlot(SettingsStore& store, int32_t slot) {
    return slot < 0 ? store.OpenKey(BaseKey, false)
                    : store.OpenKey(HistorySlotKey(static_cast<uint32_t>(slot)), false);
}

// The slot's request, or nullopt when its key is missing or does not read.
std::optional<TVendorRequestData> ReadSlot(int32_t slot) {
    SettingsStore store;
    if (!OpenSlot(store, slot)) {
        return std::nullopt;
    }
    TVendorRequestData record;
    try {
        ReadVendorRequest(store, record);
    } catch (const Error&) {
        return std::nullopt;
    }
    return record;
}

bool SameDescription(int32_t slot, const std::string& description) {
    const std::optional<TVendorRequestData> stored = ReadSlot(slot);
    if (!stored) {
        return false;
    }
    try {
        return DescribeVendorRequest(*stored) == description;
    } catch (const Error&) {
        return false;
    }
}

bool HasSubkey(const std::vector<std::string>& names, const std::string& name) {
    const std::string folded = FoldName(name);
    for (const std::string& candidate : names) {
        if (FoldName(candidate) == folded) {
            return true;
        }
    }
    return false;
}

// The slot a history key name stands for, or nullopt for any other name.
std::optional<int32_t> SlotOfName(const std::string& name) {
    if (name.compare(0, HistoryKeyPrefix.size(), HistoryKeyPrefix) != 0) {
        return std::nullopt;
    }
    const std::string digits = name.substr(HistoryKeyPrefix.size());
    if (digits.empty() || digits.size() > kMaxSlotDigits || !IsHexText(digits)) {
        return std::nullopt;
    }
    const int32_t slot = StrToInt("$" + digits);
    if (slot < 0) {
        return std::nullopt;
    }
    return slot;
}

}  // namespace

std::string DescribeVendorRequest(const TVendorRequestData& record) {
    std::string head = "[";
    head += Hex32(record.Request, 2);
    head += ' ';
    head += Hex32(record.Value, 4);
    head += ' ';
    head += Hex32(record.Index, 4);
    std::string body;
    if (record.LastDir == "I") {
        body = "Read " + head + "] " + std::to_string(record.ReadLen) + " byte(s)";
    } else {
        const size_t count = ParseByteList(record.WriteData).size();
        body = "Write " + head + "] = " + Hex(static_cast<uint32_t>(count), 1) +
               " byte(s): " + record.WriteData;
    }
    return record.VRDescription + " " + body;
}

void WriteVendorRequest(SettingsStore& store, const TVendorRequestData& record) {
    namespace v = value_names;
    WriteAlone([&] { store.WriteInteger(v::Request, record.Request); });
    WriteAlone([&] { store.WriteInteger(v::Value, record.Value); });
    WriteAlone([&] { store.WriteInteger(v::Index, record.Index); });
    WriteAlone([&] { store.WriteString(v::WriteData, record.WriteData); });
    WriteAlone([&] { store.WriteInteger(v::ReadLen, record.ReadLen); });
    WriteAlone([&] { store.WriteString(v::VRDescription, record.VRDescription); });
    WriteAlone([&] { store.WriteString(v::LastDir, record.LastDir); });
}

void ReadVendorRequest(SettingsStore& store, TVendorRequestData& record) {
    namespace v = value_names;
    record.Request = ReadIntegerOr(store, v::Request, 0);
    record.Value = ReadIntegerOr(store, v::Value, 0);
    record.Index = ReadIntegerOr(store, v::Index, 0);
    record.ReadLen = ReadIntegerOr(store, v::ReadLen, 0);
    record.WriteData = store.ReadString(v::WriteData);
    record.VRDescription = store.ReadString(v::VRDescription);
    record.LastDir = store.ReadString(v::LastDir);
}

void LoadVendorRequest(int32_t slot, TVendorRequestData& record) {
    SettingsStore store;
    if (OpenSlot(store, slot)) {
        ReadVendorRequest(store, record);
    }
}

void AddToHistory(const TVendorRequestData& record, int32_t slot) {
    const std::string description = DescribeVendorRequest(record);
    uint32_t target = static_cast<uint32_t>(slot);
    if (slot < 0) {
        SettingsStore store;
        store.OpenKey(BaseKey, true);
        const std::vector<std::string> names = store.SubkeyNames();
        store.CloseKey();
        target = 0;
        while (HasSubkey(names, HistorySlotName(target)) &&
               !SameDescription(static_cast<int32_t>(target), description)) {
            ++target;
        }
    }
    SettingsStore store;
    store.OpenKey(HistorySlotKey(target), true);
    WriteVendorRequest(store, record);
}

bool LoadHistory(TVendorRequestDatas& list) {
    std::vector<std::string> names;
    {
        SettingsStore store;
        if (!store.OpenKey(BaseKey, false)) {
            return false;
        }
        names = store.SubkeyNames();
    }
    list.clear();
    for (const std::string& name : names) {
        const std::optional<int32_t> slot = SlotOfName(name);
        if (!slot) {
            continue;
        }
        if (std::optional<TVendorRequestData> record = ReadSlot(*slot)) {
            list.push_back(std::move(*record));
        }
    }
    return true;
}

}  // namespace quorvel
