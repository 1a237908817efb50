#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "Errors.h"
#include "MemoryHive.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "SqliteHive.h"
#include "TempDirectory.h"

namespace quorvel {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void MakeForeignDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('keep me')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

void MakeDamagedSettings(const std::string& path) {
    {
        SqliteHive hive(path);
        for (int i = 0; i < 200; ++i) {
            hive.CreateKey("Software\\Ostrana\\Quorvel\\1.0\\History" + std::to_string(i));
        }
    }
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 8192u);
    // Scribble over the second page, where the key table's tree starts.
    for (size_t i = 4096 + 8; i < 8192; ++i) {
        bytes[i] = '\x5a';
    }
    WriteFile(path, bytes);
}

TEST(SqliteHive, KeepsKeysAndValuesAcrossOpens) {
    TempDirectory dir;
    const std::string path = dir / "settings.db";
    {
        SqliteHive hive(path);
        SettingsStore store(hive);
        ASSERT_TRUE(store.OpenKey("Software\\Ostrana\\Quorvel\\1.0\\", true));
        store.WriteString("LastPath", "/fw/demo.hex");
        store.WriteInteger("Autosave", 1);
    }
    SqliteHive hive(path);
    SettingsStore store(hive);
    ASSERT_TRUE(store.OpenKey("software\\ostrana\\quorvel\\1.0", false));
    EXPECT_EQ(store.ReadString("LastPath"), "/fw/demo.hex");
    EXPECT_EQ(store.ReadInteger("Autosave"), 1);
}

TEST(SqliteHive, TwoConnectionsSeeEachOthersWrites) {
    TempDirectory dir;
    SqliteHive first(dir / "settings.db");
    SqliteHive second(dir / "settings.db");
    first.CreateKey("Software\\Q");
    SettingsValue value;
    value.type = ValueType::Integer;
    value.integer = 42;
    second.WriteValue("Software\\Q", "Request", value);
    EXPECT_EQ(first.ReadValue("Software\\Q", "Request"), value);
}

struct UnusableFile {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
};
void PrintTo(const UnusableFile& row, std::ostream* out) {
    *out << row.name;
}

class SqliteHiveRefuses : public ::testing::TestWithParam<UnusableFile> {};

TEST_P(SqliteHiveRefuses, NamingTheFileAndLeavingItUntouched) {
    TempDirectory dir;
    const std::string path = dir / "settings.db";
    GetParam().make(path);
    if (HasFatalFailure()) {
        return;
    }
    const std::string before = ReadFile(path);
    try {
        SqliteHive hive(path);
        FAIL() << "opened";
    } catch (const SettingsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(Files, SqliteHiveRefuses,
                         ::testing::Values(UnusableFile{"Garbage",
                                                        [](const std::string& path) {
                                                            WriteFile(path, std::string(3000, 'G') +
                                                                                "not a database");
                                                        },
                                                        "not a database"},
                                           UnusableFile{"ForeignDatabase", MakeForeignDatabase,
                                                        "not a Quorvel settings database"},
                                           UnusableFile{"DamagedSettings", MakeDamagedSettings,
                                                        "damaged (On tree page"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteHive, ReportsADirectoryThatDoesNotExist) {
    TempDirectory dir;
    const std::string path = dir / "missing/settings.db";
    EXPECT_THROW(
        {
            try {
                SqliteHive hive(path);
            } catch (const SettingsError& e) {
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
                throw;
            }
        },
        SettingsError);
}

struct HivePlace {
    const char* name;
    bool configHomeSet;
    const char* expectedUnder;  // relative to the test directory
};
void PrintTo(const HivePlace& row, std::ostream* out) {
    *out << row.name;
}

class CurrentUserHivePlace : public ::testing::TestWithParam<HivePlace> {
protected:
    void TearDown() override { SetCurrentUserHive(nullptr); }
};

TEST_P(CurrentUserHivePlace, IsAPrivateDirectoryUnderTheConfigHome) {
    TempDirectory dir;
    const test::ScopedEnv home("HOME", dir.Path().c_str());
    const std::string config = dir / "cfg";
    const test::ScopedEnv configHome("XDG_CONFIG_HOME",
                                     GetParam().configHomeSet ? config.c_str() : nullptr);
    SetCurrentUserHive(nullptr);
    const std::string expected = dir / GetParam().expectedUnder + "/quorvel/settings.db";
    EXPECT_EQ(CurrentUserHivePath(), expected);

    SettingsStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Ostrana", true));
    store.WriteInteger("Autosave", 0);
    EXPECT_TRUE(std::filesystem::exists(expected));
    struct stat info {};
    ASSERT_EQ(stat((dir / GetParam().expectedUnder + "/quorvel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Places, CurrentUserHivePlace,
                         ::testing::Values(HivePlace{"ConfigHome", true, "cfg"},
                                           HivePlace{"HomeConfig", false, ".config"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentUserHive, CanBeReplaced) {
    auto memory = std::make_unique<MemoryHive>();
    MemoryHive* raw = memory.get();
    SetCurrentUserHive(std::move(memory));
    SettingsStore store;
    ASSERT_TRUE(store.OpenKey("Software", true));
    EXPECT_TRUE(raw->KeyExists("Software"));
    SetCurrentUserHive(nullptr);
}

}  // namespace
}  // namespace quorvel
