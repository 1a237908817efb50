#pragma once

#include <map>

#include "SettingsHive.h"

namespace quorvel {

// A hive held in memory, with the same behaviour as the database hive.
class MemoryHive : public SettingsHive {
public:
    bool KeyExists(std::string_view path) override;
    void CreateKey(std::string_view path) override;
    std::vector<std::string> SubkeyNames(std::string_view path) override;
    std::optional<SettingsValue> ReadValue(std::string_view path, std::string_view name) override;
    void WriteValue(std::string_view path, std::string_view name,
                    const SettingsValue& value) override;

private:
    struct NamedValue {
        std::string name;
        SettingsValue value;
    };
    struct Key {
        std::string name;
        std::map<std::string, Key> subkeys;  // by folded name
        std::map<std::string, NamedValue> values;
    };

    Key* Find(std::string_view path);

    Key root_;
};

}  // namespace quorvel
