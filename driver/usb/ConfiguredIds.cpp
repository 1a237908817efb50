#include "ConfiguredIds.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace kelvor {

namespace {

std::string DevicesFilePath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/kelvor/devices";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/kelvor/devices";
    }
    return {};
}

void Warn(const std::string& source, const std::vector<IdListProblem>& problems) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    for (const IdListProblem& p : problems) {
        const std::string message = "kelvor: " + source + ":" + std::to_string(p.where) + ": \"" +
                                    p.text + "\" is not VID:PID or VID:*, skipped\n";
        if (warned.insert(message).second) {
            std::fputs(message.c_str(), stderr);
        }
    }
}

}  // namespace

DeviceIdList LoadConfiguredIds() {
    DeviceIdList ids;
    if (const std::string path = DevicesFilePath(); !path.empty()) {
        if (std::ifstream file(path); file) {
            std::ostringstream text;
            text << file.rdbuf();
            std::vector<IdListProblem> problems;
            ids.AddLines(text.str(), &problems);
            Warn(path, problems);
        }
    }
    if (const char* list = std::getenv("KELVOR_DEVICES")) {
        std::vector<IdListProblem> problems;
        ids.AddList(list, &problems);
        Warn("KELVOR_DEVICES", problems);
    }
    return ids;
}

}  // namespace kelvor
