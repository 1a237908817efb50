#include "NamedMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "TempDir.h"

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

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(NamedMutexPath, IsInTheRuntimeDirectory) {
    test::TempDir dir;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    EXPECT_EQ(NamedMutexPath("Quorvel_UploadMRU_Mutex"),
              dir.Path() + "/Quorvel_UploadMRU_Mutex.lock");
    EXPECT_EQ(NamedMutexPath("Global/odd"), dir.Path() + "/Global_odd.lock");
    NamedMutex mutex("Quorvel_UploadMRU_Mutex");
    EXPECT_TRUE(std::filesystem::exists(dir.File("Quorvel_UploadMRU_Mutex.lock")));
}

TEST(NamedMutexPath, FallsBackToAPrivateTemporaryDirectory) {
    test::TempDir tmp;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    const std::string dir = tmp.File("quorvel-" + std::to_string(geteuid()));
    EXPECT_EQ(NamedMutexPath("M"), dir + "/M.lock");
    struct stat info {};
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(NamedMutexPath, RefusesAFallbackDirectoryOthersCanWrite) {
    test::TempDir tmp;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    const std::string dir = tmp.File("quorvel-" + std::to_string(geteuid()));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(NamedMutexPath("M"), "");
    NamedMutex mutex("M");
    EXPECT_FALSE(mutex.IsOpen());
    mutex.Lock();  // runs without the lock rather than failing
    EXPECT_TRUE(mutex.TryLock());
}

TEST(NamedMutexPath, RefusesASymlinkedFallbackDirectory) {
    test::TempDir tmp;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    ASSERT_EQ(mkdir(tmp.File("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(tmp.File("elsewhere").c_str(),
                      tmp.File("quorvel-" + std::to_string(geteuid())).c_str()),
              0);
    EXPECT_EQ(NamedMutexPath("M"), "");
}

}  // namespace
}  // namespace quorvel
