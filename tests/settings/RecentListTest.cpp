#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "Errors.h"
#include "MemoryHive.h"
#include "NamedMutex.h"
#include "RecentList.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "SqliteHive.h"
#include "TestSupport.h"
#include "Utils.h"

extern char** environ;

namespace quorvel {
namespace {

using List = std::vector<std::string>;

std::string StoredForm(const List& list) {
    std::string stored;
    for (const std::string& path : list) {
        stored += path + "\r\n";
    }
    return stored;
}

List Numbered(const std::string& prefix, int count) {
    List list;
    for (int i = 0; i < count; ++i) {
        list.push_back(prefix + std::to_string(i) + ".hex");
    }
    return list;
}

class RecentListOnMemory : public test::OnMemoryHive {
protected:
    void Store(const std::string& raw) {
        hive_->CreateKey(BaseKey);
        SettingsValue value;
        value.data = raw;
        hive_->WriteValue(BaseKey, "UploadMRU", value);
    }
    std::optional<SettingsValue> Stored() { return hive_->ReadValue(BaseKey, "UploadMRU"); }
};

struct AddRow {
    const char* name;
    std::optional<List> before;  // nullopt: no BaseKey at all
    std::string path;
    List after;
};
void PrintTo(const AddRow& row, std::ostream* out) {
    *out << row.name;
}

class AddRecentFirmwareCase : public RecentListOnMemory,
                              public ::testing::WithParamInterface<AddRow> {};

TEST_P(AddRecentFirmwareCase, StoresTheNewList) {
    const AddRow& row = GetParam();
    if (row.before) {
        Store(StoredForm(*row.before));
    }
    AddRecentFirmware(row.path);
    const std::optional<SettingsValue> stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, ValueType::String);
    EXPECT_EQ(stored->data, StoredForm(row.after));
    EXPECT_EQ(LoadRecentList(), row.after);
}

List With(List list, const std::string& front) {
    list.insert(list.begin(), front);
    return list;
}

List FirstOf(List list, size_t count) {
    list.resize(count);
    return list;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddRecentFirmwareCase,
    ::testing::Values(
        AddRow{"FirstEverCreatesTheKey", std::nullopt, "/fw/a.hex", {"/fw/a.hex"}},
        AddRow{"ThirdMovesToTheTop", List{"a", "b", "c", "d"}, "c", List{"c", "a", "b", "d"}},
        AddRow{"TopStaysAlone", List{"a", "b"}, "a", List{"a", "b"}},
        AddRow{"ThirtySeventhDropsTheOldest", Numbered("/fw/p", 36), "/fw/new.hex",
               With(FirstOf(Numbered("/fw/p", 36), 35), "/fw/new.hex")},
        AddRow{"CaseMakesADifferentPath", List{"/fw/A.hex"}, "/fw/a.hex",
               List{"/fw/a.hex", "/fw/A.hex"}},
        AddRow{"BothStoredCopiesGo", List{"a", "b", "a", "c"}, "a", List{"a", "b", "c"}},
        AddRow{"OverlongStoredListIsCut", Numbered("/fw/p", 40), "/fw/p0.hex",
               FirstOf(Numbered("/fw/p", 40), 36)},
        AddRow{"BlanksStayInThePath", List{"/fw/x.hex"}, "/my fw/a b.hex",
               List{"/my fw/a b.hex", "/fw/x.hex"}},
        AddRow{"LineBreakPathIsNotStored", List{"/fw/x.hex"}, "/fw/two\nlines.hex",
               List{"/fw/x.hex"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecentListOnMemory, LoadSplitsAtEveryKindOfLineBreak) {
    Store("a\rb\nc\r\nd");
    EXPECT_EQ(LoadRecentList(), (List{"a", "b", "c", "d"}));
}

TEST_F(RecentListOnMemory, LoadOfAMissingKeyOrValueIsEmptyAndCreatesNothing) {
    EXPECT_TRUE(LoadRecentList().empty());
    EXPECT_FALSE(hive_->KeyExists(BaseKey));
    hive_->CreateKey(BaseKey);
    EXPECT_TRUE(ReadRecentListLocked().empty());
}

TEST_F(RecentListOnMemory, SaveCreatesTheKey) {
    EXPECT_TRUE(SaveRecentList({"x", "y"}));
    ASSERT_TRUE(Stored());
    EXPECT_EQ(Stored()->data, "x\r\ny\r\n");
}

TEST_F(RecentListOnMemory, TrimKeepsTheFirstThirtySix) {
    List list = Numbered("p", 37);
    TrimRecentList(list);
    EXPECT_EQ(list, FirstOf(Numbered("p", 37), 36));
    List shorter = {"a"};
    TrimRecentList(shorter);
    EXPECT_EQ(shorter, List{"a"});
}

TEST_F(RecentListOnMemory, AValueOfAnotherTypeRaisesAndFreesTheMutex) {
    hive_->CreateKey(BaseKey);
    SettingsValue binary;
    binary.type = ValueType::Binary;
    binary.data = "\x01\x02";
    hive_->WriteValue(BaseKey, "UploadMRU", binary);
    EXPECT_THROW(AddRecentFirmware("/fw/a.hex"), Error);
    EXPECT_THROW(ReadRecentListLocked(), Error);
    EXPECT_EQ(Stored(), binary);
    NamedMutex mutex(RecentListMutexName);
    EXPECT_TRUE(mutex.TryLock());
}

TEST(RecentListAcrossProcesses, WritersAtOnceLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kPathsEach = 8;
    test::TempDir dir;
    const std::string config = "XDG_CONFIG_HOME=" + dir.File("config");
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir.Path();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=")) {
            env.push_back(*e);
        }
    }
    env.push_back(const_cast<char*>(config.c_str()));
    env.push_back(const_cast<char*>(runtime.c_str()));
    env.push_back(nullptr);

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<List> paths(kWriters);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        paths[w] = Numbered("/fw/writer" + std::to_string(w) + "/image", kPathsEach);
        std::vector<char*> argv = {const_cast<char*>(RECENT_LIST_WRITER)};
        for (std::string& path : paths[w]) {
            argv.push_back(path.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, start[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, start[1]);
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, RECENT_LIST_WRITER, &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        writers.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // every writer starts now
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    SqliteHive hive(dir.File("config/quorvel/settings.db"));
    SettingsStore store(hive);
    ASSERT_TRUE(store.OpenKey(BaseKey, false));
    const List stored = SplitLines(store.ReadString("UploadMRU"));
    EXPECT_EQ(stored.size(), static_cast<size_t>(kWriters * kPathsEach));
    for (const List& own : paths) {
        // Each writer's paths are all there, its later ones nearer the top.
        std::vector<size_t> positions;
        for (const std::string& path : own) {
            const auto it = std::find(stored.begin(), stored.end(), path);
            ASSERT_NE(it, stored.end()) << path;
            positions.push_back(static_cast<size_t>(it - stored.begin()));
        }
        EXPECT_TRUE(std::is_sorted(positions.rbegin(), positions.rend()));
    }
}

}  // namespace
}  // namespace quorvel
