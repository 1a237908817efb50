#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SettingsHive.h"

namespace quorvel {

// The registry-style access the settings routines use: one open key at a time,
// key paths relative to the root hive. Operations on values need an open key and
// raise quorvel::Error without one. A store lives for one operation; it refers to
// its hive and must not outlive it.
class SettingsStore {
public:
    // On the current user's hive.
    SettingsStore();
    explicit SettingsStore(SettingsHive& hive);

    // True when the key is open afterwards; with canCreate a missing key and its
    // missing parents are created.
    bool OpenKey(std::string_view path, bool canCreate);
    void CloseKey();
    bool HasOpenKey() const { return key_.has_value(); }

    // The text of a string or expandable-string value, unexpanded, up to its first
    // zero character; empty when the value is absent; raises for any other type.
    std::string ReadString(std::string_view name);
    // Raises when the value is absent or not an integer.
    int32_t ReadInteger(std::string_view name);
    bool ValueExists(std::string_view name);
    void WriteString(std::string_view name, std::string_view text);
    void WriteInteger(std::string_view name, int32_t value);
    // Stored as the integer 0 or 1.
    void WriteBool(std::string_view name, bool value);
    // The open key's subkeys, alphabetical ignoring case.
    std::vector<std::string> SubkeyNames();

private:
    const std::string& OpenPath() const;

    SettingsHive* hive_;
    std::optional<std::string> key_;
};

// The stored integer when the value exists, else fallback.
int32_t ReadIntegerOr(SettingsStore& store, std::string_view name, int32_t fallback);

}  // namespace quorvel
