#include "SettingsStore.h"

#include <utility>

#include "Errors.h"

namespace quorvel {

namespace {

// Storage failures reach the core's callers as its own error.
template <typename F>
decltype(auto) Guarded(F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (const SettingsError& e) {
        throw Error(e.what());
    }
}

[[noreturn]] void ThrowWrongType(std::string_view name) {
    throw Error("Invalid data type for '" + std::string(name) + "'");
}

}  // namespace

SettingsStore::SettingsStore()
    : hive_(&Guarded([]() -> SettingsHive& { return CurrentUserHive(); })) {}

SettingsStore::SettingsStore(SettingsHive& hive) : hive_(&hive) {}

bool SettingsStore::OpenKey(std::string_view path, bool canCreate) {
    key_.reset();
    const bool exists = Guarded([&] {
        if (canCreate) {
            hive_->CreateKey(path);
            return true;
        }
        return hive_->KeyExists(path);
    });
    if (exists) {
        key_ = std::string(path);
    }
    return exists;
}

void SettingsStore::CloseKey() {
    key_.reset();
}

const std::string& SettingsStore::OpenPath() const {
    if (!key_) {
        throw Error("No settings key is open");
    }
    return *key_;
}

std::string SettingsStore::ReadString(std::string_view name) {
    const std::optional<SettingsValue> value =
        Guarded([&] { return hive_->ReadValue(OpenPath(), name); });
    if (!value) {
        return {};
    }
    if (value->type != ValueType::String && value->type != ValueType::ExpandString) {
        ThrowWrongType(name);
    }
    return value->data.substr(0, value->data.find('\0'));
}

int32_t SettingsStore::ReadInteger(std::string_view name) {
    const std::optional<SettingsValue> value =
        Guarded([&] { return hive_->ReadValue(OpenPath(), name); });
    if (!value) {
        throw Error("The settings value '" + std::string(name) + "' does not exist");
    }
    if (value->type != ValueType::Integer) {
        ThrowWrongType(name);
    }
    return value->integer;
}

bool SettingsStore::ValueExists(std::string_view name) {
    return Guarded([&] { return hive_->ReadValue(OpenPath(), name).has_value(); });
}

void SettingsStore::WriteString(std::string_view name, std::string_view text) {
    SettingsValue value;
    value.type = ValueType::String;
    value.data = text;
    Guarded([&] { hive_->WriteValue(OpenPath(), name, value); });
}

void SettingsStore::WriteInteger(std::string_view name, int32_t integer) {
    SettingsValue value;
    value.type = ValueType::Integer;
    value.integer = integer;
    Guarded([&] { hive_->WriteValue(OpenPath(), name, value); });
}

void SettingsStore::WriteBool(std::string_view name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

std::vector<std::string> SettingsStore::SubkeyNames() {
    return Guarded([&] { return hive_->SubkeyNames(OpenPath()); });
}

int32_t ReadIntegerOr(SettingsStore& store, std::string_view name, int32_t fallback) {
    return store.ValueExists(name) ? store.ReadInteger(name) : fallback;
}

}  // namespace quorvel
