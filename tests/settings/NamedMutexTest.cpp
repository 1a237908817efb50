#include "NamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"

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
    first.Lock();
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
        mutex.Lock();
        const char held = 'h';
        if (write(ready[1], &held, 1) != 1) {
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
    test::TempDir dir;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    EXPECT_EQ(NamedMutexPath("Quorvel_UploadMRU_Mutex"),
              dir.Path() + "/Quorvel_UploadMRU_Mutex.lock");
    EXPECT_EQ(NamedMutexPath("Global/odd"), dir.Path() + "/Global_odd.lock");
    NamedMutex mutex("Quorvel_UploadMRU_Mutex");
    EXPECT_TRUE(std::filesystem::exists(dir.File("Quorvel_UploadMRU_Mutex.lock")));
}

TEST(NamedMutexPath, FallsBackToAPrivateTemporaryDirectory) {
    test::TempDir tmp;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    const std::string dir = tmp.File("quorvel-" + std::to_string(geteuid()));
    EXPECT_EQ(NamedMutexPath("M"), dir + "/M.lock");
    struct stat info {};
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

struct UnsafeFallback {
    const char* name;
    void (*make)(const std::string& tmp, const std::string& dir);
};

void PrintTo(const UnsafeFallback& row, std::ostream* out) {
    *out << row.name;
}

class NamedMutexFallback : public ::testing::TestWithParam<UnsafeFallback> {};

TEST_P(NamedMutexFallback, IsRefusedAndTheMutexRunsWithoutALock) {
    test::TempDir tmp;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    GetParam().make(tmp.Path(), tmp.File("quorvel-" + std::to_string(geteuid())));
    EXPECT_EQ(NamedMutexPath("M"), "");
    NamedMutex mutex("M");
    EXPECT_FALSE(mutex.IsOpen());
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, NamedMutexFallback,
    ::testing::Values(UnsafeFallback{"WritableByOthers",
                                     [](const std::string&, const std::string& dir) {
                                         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
                                         ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
                                     }},
                      UnsafeFallback{"Symlink",
                                     [](const std::string& tmp, const std::string& dir) {
                                         const std::string target = tmp + "/elsewhere";
                                         ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
                                         ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
                                     }},
                      UnsafeFallback{"PlainFile",
                                     [](const std::string&, const std::string& dir) {
                                         const int fd = creat(dir.c_str(), 0600);
                                         ASSERT_GE(fd, 0);
                                         close(fd);
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
