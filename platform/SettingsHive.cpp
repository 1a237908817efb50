#include "SettingsHive.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SqliteHive.h"

namespace quorvel {

namespace {

std::unique_ptr<SettingsHive>& CurrentHiveSlot() {
    static std::unique_ptr<SettingsHive> hive;
    return hive;
}

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        throw SettingsError("Cannot find the home directory for the settings");
    }
    return entry->pw_dir;
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return config;
    }
    return HomeDirectory() + "/.config";
}

void MakePrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw SettingsError("Cannot create the settings directory '" + path +
                            "': " + std::strerror(errno));
    }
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

std::string CurrentUserHivePath() {
    return ConfigHome() + "/quorvel/settings.db";
}

SettingsHive& CurrentUserHive() {
    std::unique_ptr<SettingsHive>& hive = CurrentHiveSlot();
    if (!hive) {
        const std::string config = ConfigHome();
        MakePrivateDirectory(config);
        MakePrivateDirectory(config + "/quorvel");
        hive = std::make_unique<SqliteHive>(CurrentUserHivePath());
    }
    return *hive;
}

void SetCurrentUserHive(std::unique_ptr<SettingsHive> hive) {
    CurrentHiveSlot() = std::move(hive);
}

}  // namespace quorvel
