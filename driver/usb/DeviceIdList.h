#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// A vendor ID with one product ID, or with any product when `product` is empty.
struct DeviceId {
    uint16_t vendor = 0;
    std::optional<uint16_t> product;
    bool operator==(const DeviceId&) const = default;
};

// "VID:PID" or "VID:*", one to four hex digits each, blanks around allowed.
std::optional<DeviceId> ParseDeviceId(std::string_view text);

// An entry that did not parse: its 1-based line (or position in a list) and text.
struct IdListProblem {
    unsigned where = 0;
    std::string text;
    bool operator==(const IdListProblem&) const = default;
};

// The IDs that make a USB device a board: the bare FX2 always, plus what the
// user adds.
class DeviceIdList {
public:
    DeviceIdList();

    // A devices file: one entry a line; '#' starts a comment, blank lines are skipped.
    void AddLines(std::string_view text, std::vector<IdListProblem>* problems = nullptr);
    // Comma-separated entries; empty entries are skipped.
    void AddList(std::string_view text, std::vector<IdListProblem>* problems = nullptr);

    bool Matches(uint16_t vendor, uint16_t product) const;
    const std::vector<DeviceId>& Ids() const { return ids_; }

private:
    void AddEntry(std::string_view entry, unsigned where, std::vector<IdListProblem>* problems);

    std::vector<DeviceId> ids_;
};

}  // namespace kelvor
