#include "RecentList.h"

#include "NamedMutex.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "Utils.h"

namespace quorvel {

std::vector<std::string> LoadRecentList() {
    SettingsStore store;
    if (!store.OpenKey(BaseKey, false)) {
        return {};
    }
    return SplitLines(store.ReadString(value_names::UploadMRU));
}

bool SaveRecentList(const std::vector<std::string>& list) {
    SettingsStore store;
    if (!store.OpenKey(BaseKey, true)) {
        return false;
    }
    std::string stored;
    for (const std::string& path : list) {
        stored += path;
        stored += "\r\n";
    }
    store.WriteString(value_names::UploadMRU, stored);
    return true;
}

void TrimRecentList(std::vector<std::string>& list) {
    if (list.size() > RecentListCapacity) {
        list.resize(RecentListCapacity);
    }
}

namespace {

RecentListUpdate NotSaved(RecentListOutcome outcome, const std::string& reason) {
    return {outcome, "The recent files list was not updated: " + reason};
}

}  // namespace

RecentListUpdate AddRecentFirmware(const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos) {
        return NotSaved(RecentListOutcome::PathHasLineBreak, "the file's path holds a line break");
    }
    const NamedMutexGuard lock(RecentListMutexName);
    if (!lock.Held()) {
        return NotSaved(RecentListOutcome::LockUnavailable, lock.Failure());
    }
    std::vector<std::string> list = LoadRecentList();
    std::erase(list, path);
    list.insert(list.begin(), path);
    TrimRecentList(list);
    if (!SaveRecentList(list)) {
        return NotSaved(RecentListOutcome::StoreNotWritable, "the settings key did not open");
    }
    return {};
}

std::vector<std::string> ReadRecentListLocked() {
    NamedMutexGuard lock(RecentListMutexName);
    return LoadRecentList();
}

}  // namespace quorvel
