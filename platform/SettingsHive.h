#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A failure of the storage under a hive; the message says which file and why.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registry value types by their registry numbers; any other number is kept as
// written, so that a value of a type the program does not know survives.
enum class ValueType : uint32_t {
    String = 1,
    ExpandString = 2,
    Binary = 3,
    Integer = 4,
};

struct SettingsValue {
    ValueType type = ValueType::String;
    std::string data;     // the text or the raw bytes; unused for Integer
    int32_t integer = 0;  // only for Integer

    bool operator==(const SettingsValue&) const = default;
};

// A tree of keys with typed values, standing for one registry hive. Key paths are
// backslash-separated ("Software\\Ostrana\\"), relative to the hive's root; empty
// components are ignored, so the empty path is the root. Key and value names
// compare ignoring ASCII case and keep the case they were created with. Failures
// of the underlying storage raise SettingsError.
class SettingsHive {
public:
    virtual ~SettingsHive() = default;

    virtual bool KeyExists(std::string_view path) = 0;
    // Creates the key and every missing parent; an existing key is left as it is.
    virtual void CreateKey(std::string_view path) = 0;
    // Names of the key's direct subkeys, alphabetical ignoring case; empty for a
    // missing key.
    virtual std::vector<std::string> SubkeyNames(std::string_view path) = 0;
    // nullopt when the key or the value is missing.
    virtual std::optional<SettingsValue> ReadValue(std::string_view path,
                                                   std::string_view name) = 0;
    // Creates or replaces the value; raises when the key does not exist.
    virtual void WriteValue(std::string_view path, std::string_view name,
                            const SettingsValue& value) = 0;
};

// The components of a key path, empty ones dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);
// The form names compare in: ASCII letters in upper case, other bytes unchanged.
std::string FoldName(std::string_view name);

// The current user's hive, opened on first use (OpenCurrentUserHive). Raises
// SettingsError when it cannot be opened.
SettingsHive& CurrentUserHive();
// The file of the current user's settings, in the system's place for them.
std::string CurrentUserHivePath();
// Opens the current user's hive at CurrentUserHivePath, making its directory
// private to the user when it is new; raises SettingsError.
std::unique_ptr<SettingsHive> OpenCurrentUserHive();
// Replaces the current user's hive for the rest of the process (tests use an
// in-memory hive); nullptr goes back to the database on the next use.
void SetCurrentUserHive(std::unique_ptr<SettingsHive> hive);

}  // namespace quorvel
