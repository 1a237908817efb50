#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The recently uploaded firmware files, newest first, kept in BaseKey's UploadMRU
// value of the current user's hive and shared by every running instance.
namespace quorvel {

inline constexpr std::string_view RecentListMutexName = "Quorvel_UploadMRU_Mutex";
inline constexpr size_t RecentListCapacity = 36;

// The stored list; empty when BaseKey or UploadMRU is missing.
std::vector<std::string> LoadRecentList();
// Stores the list, each entry followed by CR LF; false when BaseKey did not open.
bool SaveRecentList(const std::vector<std::string>& list);
// Drops every entry after the first RecentListCapacity.
void TrimRecentList(std::vector<std::string>& list);

enum class RecentListOutcome {
    Saved,
    PathHasLineBreak,  // such a path cannot be kept in the stored form
    LockUnavailable,   // the list's named mutex could not be had
    StoreNotWritable,  // BaseKey did not open for writing
};

// What became of an addition; when the list was not saved it is unchanged.
struct RecentListUpdate {
    RecentListOutcome outcome = RecentListOutcome::Saved;
    // For the user when the list was not saved; empty when it was.
    std::string message;

    bool Saved() const { return outcome == RecentListOutcome::Saved; }
};

// Puts the path at the top of the stored list, dropping its earlier copies (paths
// compare exactly), under the list's named mutex; never without it. Errors of the
// store while loading or saving are raised.
RecentListUpdate AddRecentFirmware(const std::string& path);
// The stored list, read under the list's named mutex, or without it when it cannot
// be had: a read alone loses nothing.
std::vector<std::string> ReadRecentListLocked();

}  // namespace quorvel
