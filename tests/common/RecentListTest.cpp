#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "Errors.h"
#include "MemoryHive.h"
#include "NamedMutex.h"
#include "OnMemoryHive.h"
#include "RecentList.h"
#include "ScopedEnv.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "SqliteHive.h"
#include "TempDirectory.h"
#include "UnsafeDirectories.h"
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
    RecentListOutcome outcome = RecentListOutcome::Saved;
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
    const RecentListUpdate update = AddRecentFirmware(row.path);
    EXPECT_EQ(update.outcome, row.outcome);
    EXPECT_EQ(update.message.empty(), update.Saved()) << update.message;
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
               List{"/fw/x.hex"}, RecentListOutcome::PathHasLineBreak}),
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

// No lock directory at all: the runtime directory is unset and the fallback unsafe.
class RecentListWithoutALock : public RecentListOnMemory,
                               public ::testing::WithParamInterface<test::UnsafeDirectory> {
protected:
    TempDirectory tmp_;
    const test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
    const test::ScopedEnv tmpdir_{"TMPDIR", tmp_.Path().c_str()};
};

TEST_P(RecentListWithoutALock, LeavesTheListAndSaysWhy) {
    const std::string fallback = tmp_ / ("quorvel-" + std::to_string(geteuid()));
    if (!GetParam().make(fallback)) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    Store("/fw/a.hex\r\n/fw/b.hex\r\n");
    const RecentListUpdate update = AddRecentFirmware("/fw/new.hex");
    EXPECT_EQ(update.outcome, RecentListOutcome::LockUnavailable);
    EXPECT_FALSE(update.Saved());
    EXPECT_EQ(update.message,
              "The recent files list was not updated: no private directory for lock files: " +
                  fallback + " " + GetParam().reason);
    ASSERT_TRUE(Stored());
    EXPECT_EQ(Stored()->data, "/fw/a.hex\r\n/fw/b.hex\r\n");
}

INSTANTIATE_TEST_SUITE_P(Dirs, RecentListWithoutALock, ::testing::ValuesIn(test::UnsafeDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecentListOnMemory, ALockFileThatCannotBeOpenedLeavesTheListUnchanged) {
    TempDirectory runtime;
    const test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const std::string lockFile = runtime / (std::string(RecentListMutexName) + ".lock");
    ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0);
    const RecentListUpdate update = AddRecentFirmware("/fw/new.hex");
    EXPECT_EQ(update.outcome, RecentListOutcome::LockUnavailable);
    EXPECT_EQ(update.message, "The recent files list was not updated: cannot open the lock file " +
                                  lockFile + ": Is a directory");
    EXPECT_FALSE(Stored());
}

// Writers in separate processes that start together, each adding its own paths.
class RecentListWriters : public ::testing::Test {
protected:
    static constexpr int kWriters = 4;
    static constexpr int kPathsEach = 8;

    // Runs the writers with their settings in dir_, TMPDIR in dir_/tmp and the given
    // runtime directory (none when empty); their standard error goes to Errors().
    void SetUp() override { ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0); }

    void Run(const std::string& runtimeDir) {
        std::vector<std::string> vars = {"XDG_CONFIG_HOME=" + dir_ / "config", "TMPDIR=" + tmp_};
        if (!runtimeDir.empty()) {
            vars.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        }
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
                !entry.starts_with("TMPDIR=")) {
                env.push_back(*e);
            }
        }
        for (std::string& var : vars) {
            env.push_back(var.data());
        }
        env.push_back(nullptr);

        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            paths_.push_back(Numbered("/fw/writer" + std::to_string(w) + "/image", kPathsEach));
            std::vector<char*> argv = {const_cast<char*>(RECENT_LIST_WRITER)};
            for (std::string& path : paths_.back()) {
                argv.push_back(path.data());
            }
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, start[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, start[1]);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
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
            statuses_.push_back(status);
        }
    }

    // The stored list; nullopt when nothing was ever stored.
    std::optional<List> Stored() {
        const std::string database = dir_ / "config/quorvel/settings.db";
        if (!std::filesystem::exists(database)) {
            return std::nullopt;
        }
        SqliteHive hive(database);
        SettingsStore store(hive);
        if (!store.OpenKey(BaseKey, false)) {
            return std::nullopt;
        }
        return SplitLines(store.ReadString("UploadMRU"));
    }

    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string Fallback() const { return tmp_ + "/quorvel-" + std::to_string(geteuid()); }

    TempDirectory dir_;
    const std::string tmp_ = dir_ / "tmp";
    const std::string errors_ = dir_ / "errors";
    std::vector<List> paths_;
    std::vector<int> statuses_;
};

// How the writers' runtime directory is made; false when it cannot be (not root).
struct RuntimeDirRow {
    const char* name;
    bool (*make)(const std::string& path);  // nullptr: no runtime directory
};

void PrintTo(const RuntimeDirRow& row, std::ostream* out) {
    *out << row.name;
}

class RecentListWritersAtOnce : public RecentListWriters,
                                public ::testing::WithParamInterface<RuntimeDirRow> {};

TEST_P(RecentListWritersAtOnce, LoseNothing) {
    std::string runtime;
    if (GetParam().make != nullptr) {
        runtime = dir_ / "runtime";
        if (!GetParam().make(runtime)) {
            GTEST_SKIP() << "only root can give a directory to another user";
        }
    }
    Run(runtime);
    for (int status : statuses_) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Errors(), "");
    const std::optional<List> stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), static_cast<size_t>(kWriters * kPathsEach));
    for (const List& own : paths_) {
        // Each writer's paths are all there, its later ones nearer the top.
        std::vector<size_t> positions;
        for (const std::string& path : own) {
            const auto it = std::find(stored->begin(), stored->end(), path);
            ASSERT_NE(it, stored->end()) << path;
            positions.push_back(static_cast<size_t>(it - stored->begin()));
        }
        EXPECT_TRUE(std::is_sorted(positions.rbegin(), positions.rend()));
    }
}

bool PrivateDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0700) == 0;
}

INSTANTIATE_TEST_SUITE_P(RuntimeDirs, RecentListWritersAtOnce,
                         ::testing::Values(RuntimeDirRow{"Private", PrivateDirectory},
                                           RuntimeDirRow{"None", nullptr},
                                           RuntimeDirRow{"OpenToEveryone", test::OpenToEveryone},
                                           RuntimeDirRow{"OfAnotherUser", test::OfAnotherUser}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecentListWriters, WithoutALockStoreNothingAndSayWhy) {
    ASSERT_TRUE(test::OpenToEveryone(Fallback()));
    Run("");
    for (int status : statuses_) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_FALSE(Stored());
    std::string expected;
    for (int w = 0; w < kWriters; ++w) {
        expected += "The recent files list was not updated: no private directory for lock files: " +
                    Fallback() + " is open to other users (mode 0777)\n";
    }
    EXPECT_EQ(Errors(), expected);
}

}  // namespace
}  // namespace quorvel
