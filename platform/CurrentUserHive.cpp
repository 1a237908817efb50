#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SettingsHive.h"
#include "SqliteHive.h"

namespace quorvel {

namespace {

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

// $XDG_CONFIG_HOME/quorvel/settings.db, ~/.config when XDG_CONFIG_HOME is unset or
// not absolute.
std::string CurrentUserHivePath() {
    return ConfigHome() + "/quorvel/settings.db";
}

std::unique_ptr<SettingsHive> OpenCurrentUserHive() {
    const std::string config = ConfigHome();
    MakePrivateDirectory(config);
    MakePrivateDirectory(config + "/quorvel");
    return std::make_unique<SqliteHive>(CurrentUserHivePath());
}

}  // namespace quorvel
