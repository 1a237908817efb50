#pragma once

#include <cstdint>

#include "SettingsHive.h"

struct sqlite3;

namespace quorvel {

// A hive in one SQLite database file that several processes may use at once. A new
// file is created when none exists; a file that cannot be opened, is damaged or is
// not a settings database raises SettingsError naming it and is left untouched.
class SqliteHive : public SettingsHive {
public:
    explicit SqliteHive(std::string path);
    ~SqliteHive() override;
    SqliteHive(const SqliteHive&) = delete;
    SqliteHive& operator=(const SqliteHive&) = delete;

    bool KeyExists(std::string_view path) override;
    void CreateKey(std::string_view path) override;
    std::vector<std::string> SubkeyNames(std::string_view path) override;
    std::optional<SettingsValue> ReadValue(std::string_view path, std::string_view name) override;
    void WriteValue(std::string_view path, std::string_view name,
                    const SettingsValue& value) override;

    const std::string& Path() const { return path_; }

private:
    class Statement;
    class Transaction;

    [[noreturn]] void Fail(std::string_view what) const;
    void Execute(const char* sql);
    int64_t QueryInteger(const char* sql);
    void CheckOrCreateSchema();

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace quorvel
