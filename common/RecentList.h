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

// Puts the path at the top of the stored list, dropping its earlier copies (paths
// compare exactly), under the list's named mutex. A path holding a line break
// cannot be stored in the list and leaves it unchanged.
void AddRecentFirmware(const std::string& path);
// The stored list, read under the list's named mutex.
std::vector<std::string> ReadRecentListLocked();

}  // namespace quorvel
