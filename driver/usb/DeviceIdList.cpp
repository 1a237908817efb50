#include "DeviceIdList.h"

#include "Fx2Protocol.h"

namespace kelvor {

namespace {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<uint16_t> ParseHex16(std::string_view text) {
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<DeviceId> ParseDeviceId(std::string_view text) {
    text = Trim(text);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint16_t> vendor = ParseHex16(Trim(text.substr(0, colon)));
    const std::string_view productText = Trim(text.substr(colon + 1));
    if (!vendor) {
        return std::nullopt;
    }
    if (productText == "*") {
        return DeviceId{*vendor, std::nullopt};
    }
    const std::optional<uint16_t> product = ParseHex16(productText);
    if (!product) {
        return std::nullopt;
    }
    return DeviceId{*vendor, *product};
}

DeviceIdList::DeviceIdList() : ids_{DeviceId{fx2::BARE_VENDOR_ID, fx2::BARE_PRODUCT_ID}} {}

void DeviceIdList::AddEntry(std::string_view entry, unsigned where,
                            std::vector<IdListProblem>* problems) {
    entry = Trim(entry);
    if (entry.empty()) {
        return;
    }
    if (const std::optional<DeviceId> id = ParseDeviceId(entry)) {
        ids_.push_back(*id);
    } else if (problems) {
        problems->push_back({where, std::string(entry)});
    }
}

void DeviceIdList::AddLines(std::string_view text, std::vector<IdListProblem>* problems) {
    unsigned line = 0;
    while (!text.empty()) {
        ++line;
        const size_t end = text.find('\n');
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        AddEntry(entry.substr(0, entry.find('#')), line, problems);
    }
}

void DeviceIdList::AddList(std::string_view text, std::vector<IdListProblem>* problems) {
    unsigned position = 0;
    while (!text.empty()) {
        ++position;
        const size_t end = text.find(',');
        AddEntry(text.substr(0, end), position, problems);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

bool DeviceIdList::Matches(uint16_t vendor, uint16_t product) const {
    for (const DeviceId& id : ids_) {
        if (id.vendor == vendor && (!id.product || *id.product == product)) {
            return true;
        }
    }
    return false;
}

}  // namespace kelvor
