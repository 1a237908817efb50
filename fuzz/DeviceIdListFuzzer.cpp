// A devices file, and the same text as a comma-separated list: every entry
// either adds an ID that then matches and reads back the same from its
// "VID:PID" form, or is named as a problem with its place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "DeviceIdList.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The entries a text holds when split at `separator` (up to a '#' in each when
// `comments`), and in *places the number of pieces.
unsigned Entries(std::string_view text, char separator, bool comments, unsigned* places) {
    unsigned entries = 0;
    *places = 0;
    while (!text.empty()) {
        ++*places;
        const size_t end = text.find(separator);
        std::string_view entry = text.substr(0, end);
        if (comments) {
            entry = entry.substr(0, entry.find('#'));
        }
        if (entry.find_first_not_of(" \t\r\n") != std::string_view::npos) {
            ++entries;
        }
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return entries;
}

void CheckList(const kelvor::DeviceIdList& list, const std::vector<kelvor::IdListProblem>& problems,
               unsigned entries, unsigned places) {
    const std::vector<kelvor::DeviceId>& ids = list.Ids();
    Check(!ids.empty() && list.Matches(0x04B4, 0x8613));
    Check(ids.size() - 1 + problems.size() == entries);
    unsigned last = 0;
    for (const kelvor::IdListProblem& p : problems) {
        Check(p.where > last && p.where <= places && !p.text.empty());
        last = p.where;
    }
    for (const kelvor::DeviceId& id : ids) {
        char text[16];
        if (id.product) {
            std::snprintf(text, sizeof text, "%04x:%04X", id.vendor, *id.product);
        } else {
            std::snprintf(text, sizeof text, "%X:*", id.vendor);
        }
        Check(kelvor::ParseDeviceId(text) == id);
        Check(list.Matches(id.vendor, id.product.value_or(0x1234)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    unsigned places = 0;
    std::vector<kelvor::IdListProblem> problems;

    kelvor::DeviceIdList lines;
    lines.AddLines(text, &problems);
    const unsigned lineEntries = Entries(text, '\n', true, &places);
    CheckList(lines, problems, lineEntries, places);

    problems.clear();
    kelvor::DeviceIdList list;
    list.AddList(text, &problems);
    const unsigned listEntries = Entries(text, ',', false, &places);
    CheckList(list, problems, listEntries, places);
    return 0;
}
