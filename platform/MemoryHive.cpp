#include "MemoryHive.h"

namespace quorvel {

MemoryHive::Key* MemoryHive::Find(std::string_view path) {
    Key* key = &root_;
    for (const std::string& part : SplitKeyPath(path)) {
        const auto it = key->subkeys.find(FoldName(part));
        if (it == key->subkeys.end()) {
            return nullptr;
        }
        key = &it->second;
    }
    return key;
}

bool MemoryHive::KeyExists(std::string_view path) {
    return Find(path) != nullptr;
}

void MemoryHive::CreateKey(std::string_view path) {
    Key* key = &root_;
    for (const std::string& part : SplitKeyPath(path)) {
        auto [it, created] = key->subkeys.try_emplace(FoldName(part));
        if (created) {
            it->second.name = part;
        }
        key = &it->second;
    }
}

std::vector<std::string> MemoryHive::SubkeyNames(std::string_view path) {
    std::vector<std::string> names;
    if (const Key* key = Find(path)) {
        for (const auto& [folded, subkey] : key->subkeys) {
            names.push_back(subkey.name);
        }
    }
    return names;
}

std::optional<SettingsValue> MemoryHive::ReadValue(std::string_view path, std::string_view name) {
    const Key* key = Find(path);
    if (key == nullptr) {
        return std::nullopt;
    }
    const auto it = key->values.find(FoldName(name));
    if (it == key->values.end()) {
        return std::nullopt;
    }
    return it->second.value;
}

void MemoryHive::WriteValue(std::string_view path, std::string_view name,
                            const SettingsValue& value) {
    Key* key = Find(path);
    if (key == nullptr) {
        throw SettingsError("The settings key '" + std::string(path) + "' does not exist");
    }
    auto [it, created] = key->values.try_emplace(FoldName(name));
    if (created) {
        it->second.name = name;
    }
    it->second.value = value;
}

}  // namespace quorvel
