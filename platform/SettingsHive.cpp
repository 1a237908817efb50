#include "SettingsHive.h"

namespace quorvel {

namespace {

std::unique_ptr<SettingsHive>& CurrentHiveSlot() {
    static std::unique_ptr<SettingsHive> hive;
    return hive;
}

}  // namespace

std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

SettingsHive& CurrentUserHive() {
    std::unique_ptr<SettingsHive>& hive = CurrentHiveSlot();
    if (!hive) {
        hive = OpenCurrentUserHive();
    }
    return *hive;
}

void SetCurrentUserHive(std::unique_ptr<SettingsHive> hive) {
    CurrentHiveSlot() = std::move(hive);
}

}  // namespace quorvel
