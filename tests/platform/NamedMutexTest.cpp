#include "NamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "NamedMutexDirectory.h"
#include "ScopedEnv.h"
#include "TempDirectory.h"
#include "UnsafeDirectories.h"

namespace quorvel {
namespace {

std::string UniqueName(const char* what) {
    return std::string("QuorvelTest_") + what + "_" + std::to_string(getpid());
}

TEST(NamedMutex, ExcludesAnotherHolder) {
    const std::string name = UniqueName("exclude");
    NamedMutex first(name);
    NamedMutex second(name);
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(first.Lock());
    EXPECT_FALSE(second.TryLock());
    first.Unlock();
    EXPECT_TRUE(second.TryLock());
    EXPECT_FALSE(first.TryLock());
}

TEST(NamedMutex, GuardReleasesAtTheEndOfItsScope) {
    const std::string name = UniqueName("guard");
    NamedMutex other(name);
    {
        const NamedMutexGuard guard(name);
        EXPECT_TRUE(guard.Held());
        EXPECT_FALSE(other.TryLock());
    }
    EXPECT_TRUE(other.TryLock());
}

TEST(NamedMutex, AKilledHolderDoesNotBlockTheNext) {
    const std::string name = UniqueName("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        NamedMutex mutex(name);
        const char held = 'h';
        if (!mutex.Lock() || write(ready[1], &held, 1) != 1) {
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);

    NamedMutex next(name);
    EXPECT_FALSE(next.TryLock());
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(next.TryLock());
}

TEST(NamedMutexPath, IsInTheRuntimeDirectory) {
    TempDirectory dir;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    EXPECT_EQ(NamedMutexPath("Quorvel_UploadMRU_Mutex"),
              dir.Path() + "/Quorvel_UploadMRU_Mutex.lock");
    EXPECT_EQ(NamedMutexPath("Global/odd"), dir.Path() + "/Global_odd.lock");
    NamedMutex mutex("Quorvel_UploadMRU_Mutex");
    EXPECT_TRUE(std::filesystem::exists(dir / "Quorvel_UploadMRU_Mutex.lock"));
}

TEST(NamedMutexPath, FallsBackToAPrivateTemporaryDirectory) {
    TempDirectory tmp;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    const std::string dir = tmp / ("quorvel-" + std::to_string(geteuid()));
    EXPECT_EQ(NamedMutexPath("M"), dir + "/M.lock");
    struct stat info {};
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    NamedMutex mutex("M");
    EXPECT_TRUE(mutex.Lock());
    EXPECT_EQ(mutex.Failure(), "");
}

std::string FallbackOf(const std::string& tmp) {
    return tmp + "/quorvel-" + std::to_string(geteuid());
}

class NamedMutexUnsafeFallback : public ::testing::TestWithParam<test::UnsafeDirectory> {};

TEST_P(NamedMutexUnsafeFallback, IsRefusedAndNothingCanBeLocked) {
    TempDirectory tmp;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    const std::string dir = FallbackOf(tmp.Path());
    if (!GetParam().make(dir)) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    EXPECT_EQ(NamedMutexPath("M"), "");
    NamedMutex mutex("M");
    EXPECT_FALSE(mutex.IsOpen());
    EXPECT_FALSE(mutex.Lock());
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_EQ(mutex.Failure(),
              "no private directory for lock files: " + dir + " " + GetParam().reason);
    EXPECT_FALSE(std::filesystem::exists(dir + "/M.lock"));
    const NamedMutexGuard guard("M");
    EXPECT_FALSE(guard.Held());
    EXPECT_EQ(guard.Failure(), mutex.Failure());
}

INSTANTIATE_TEST_SUITE_P(Dirs, NamedMutexUnsafeFallback,
                         ::testing::ValuesIn(test::UnsafeDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

class NamedMutexUnsafeRuntimeDir : public ::testing::TestWithParam<test::UnsafeDirectory> {};

TEST_P(NamedMutexUnsafeRuntimeDir, IsPassedOverForThePrivateFallback) {
    TempDirectory tmp;
    const std::string unsafe = tmp / "runtime";
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", unsafe.c_str());
    const test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    if (!GetParam().make(unsafe)) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    const std::string fallback = FallbackOf(tmp.Path());
    EXPECT_EQ(NamedMutexPath("M"), fallback + "/M.lock");
    NamedMutex mutex("M");
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(std::filesystem::exists(fallback + "/M.lock"));
    EXPECT_FALSE(std::filesystem::exists(unsafe + "/M.lock"));
}

INSTANTIATE_TEST_SUITE_P(Dirs, NamedMutexUnsafeRuntimeDir,
                         ::testing::ValuesIn(test::UnsafeDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NamedMutex, BothDirectoriesRefusedAreNamedInTheFailure) {
    TempDirectory tmp;
    const std::string unsafe = tmp / "runtime";
    ASSERT_EQ(mkdir(unsafe.c_str(), 0777), 0);
    ASSERT_EQ(chmod(unsafe.c_str(), 0777), 0);
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", unsafe.c_str());
    const test::ScopedEnv tmpdir("TMPDIR", (tmp / "missing").c_str());
    const NamedMutex mutex("M");
    EXPECT_EQ(mutex.Failure(), "no private directory for lock files: " + unsafe +
                                   " is open to other users (mode 0777); cannot create " +
                                   FallbackOf(tmp / "missing") + ": No such file or directory");
}

struct UnopenableLockFile {
    const char* name;
    void (*make)(const std::string& lockFile);
};

void PrintTo(const UnopenableLockFile& row, std::ostream* out) {
    *out << row.name;
}

class NamedMutexLockFile : public ::testing::TestWithParam<UnopenableLockFile> {};

TEST_P(NamedMutexLockFile, ThatCannotBeOpenedIsReported) {
    TempDirectory dir;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    const std::string lockFile = dir / "M.lock";
    GetParam().make(lockFile);
    NamedMutex mutex("M");
    EXPECT_FALSE(mutex.IsOpen());
    EXPECT_FALSE(mutex.Lock());
    EXPECT_TRUE(mutex.Failure().starts_with("cannot open the lock file " + lockFile + ": "))
        << mutex.Failure();
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, NamedMutexLockFile,
    ::testing::Values(UnopenableLockFile{"Directory",
                                         [](const std::string& lockFile) {
                                             ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0);
                                         }},
                      UnopenableLockFile{
                          "SymbolicLink",
                          [](const std::string& lockFile) {
                              const std::string target =
                                  lockFile.substr(0, lockFile.rfind('/')) + "/elsewhere";
                              ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
