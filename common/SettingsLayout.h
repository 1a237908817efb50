#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the settings live in the current user's hive.
namespace quorvel {

inline constexpr std::string_view BaseKey = "Software\\Ostrana\\Quorvel\\1.0\\";
// Written by older releases; only its LastPath is still read.
inline constexpr std::string_view LegacyKey = "Software\\Ostrana\\USB Quorvel\\";
// Subkeys of BaseKey named "History" and the slot number in hex hold the history.
inline constexpr std::string_view HistoryKeyPrefix = "History";

// "History" followed by the slot in uppercase hex, at least two digits.
std::string HistorySlotName(uint32_t slot);
// BaseKey + HistorySlotName(slot) + "\\".
std::string HistorySlotKey(uint32_t slot);

namespace value_names {
inline constexpr std::string_view LastPath = "LastPath";
inline constexpr std::string_view UploadMRU = "UploadMRU";
inline constexpr std::string_view Autosave = "Autosave";
inline constexpr std::string_view Request = "Request";
inline constexpr std::string_view Value = "Value";
inline constexpr std::string_view Index = "Index";
inline constexpr std::string_view WriteData = "WriteData";
inline constexpr std::string_view VRDescription = "VRDescription";
inline constexpr std::string_view ReadLen = "ReadLen";
inline constexpr std::string_view LastDir = "LastDir";
}  // namespace value_names

}  // namespace quorvel
