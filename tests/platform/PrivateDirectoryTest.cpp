#include "PrivateDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TempDirectory.h"
#include "UnsafeDirectories.h"

namespace quorvel::posix {
namespace {

TEST(PrivateDirectory, AcceptsADirectoryOnlyThisUserCanUse) {
    TempDirectory tmp;
    const std::string path = tmp / "private";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const PrivateDirectory dir = PrivateDirectory::Open(path);
    EXPECT_TRUE(dir.IsOpen());
    EXPECT_GE(dir.Fd(), 0);
    EXPECT_EQ(dir.Path(), path);
    EXPECT_EQ(dir.Error(), 0);
    EXPECT_EQ(dir.Failure(), "");
}

// A directory swapped in at the path after the check gets nothing.
TEST(PrivateDirectory, OpenatUsesTheDirectoryThatWasChecked) {
    TempDirectory tmp;
    const std::string path = tmp / "private";
    const std::string moved = tmp / "moved";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const PrivateDirectory dir = PrivateDirectory::Open(path);
    ASSERT_TRUE(dir.IsOpen()) << dir.Failure();
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);

    const int fd = openat(dir.Fd(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(std::filesystem::exists(moved + "/file"));
    EXPECT_FALSE(std::filesystem::exists(path + "/file"));
}

class PrivateDirectoryRefused : public ::testing::TestWithParam<test::UnsafeDirectory> {};

TEST_P(PrivateDirectoryRefused, SaysWhyWithoutASystemError) {
    TempDirectory tmp;
    const std::string path = tmp / "dir";
    if (!GetParam().make(path)) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    const PrivateDirectory dir = PrivateDirectory::Open(path);
    EXPECT_FALSE(dir.IsOpen());
    EXPECT_EQ(dir.Fd(), -1);
    EXPECT_EQ(dir.Error(), 0);
    EXPECT_EQ(dir.Failure(), path + " " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Dirs, PrivateDirectoryRefused,
                         ::testing::ValuesIn(test::UnsafeDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

struct Unreachable {
    const char* name;
    const char* below;  // made as a plain file when not empty
    int error;
};

void PrintTo(const Unreachable& row, std::ostream* out) {
    *out << row.name;
}

class PrivateDirectoryUnreachable : public ::testing::TestWithParam<Unreachable> {};

TEST_P(PrivateDirectoryUnreachable, GivesTheSystemError) {
    TempDirectory tmp;
    std::string path = tmp / "dir";
    if (*GetParam().below != '\0') {
        std::ofstream(tmp / GetParam().below) << "x";
        path = tmp / GetParam().below + "/dir";
    }
    const PrivateDirectory dir = PrivateDirectory::Open(path);
    EXPECT_FALSE(dir.IsOpen());
    EXPECT_EQ(dir.Error(), GetParam().error);
    EXPECT_EQ(dir.Failure(), "cannot open " + path + ": " + std::strerror(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Paths, PrivateDirectoryUnreachable,
                         ::testing::Values(Unreachable{"Missing", "", ENOENT},
                                           Unreachable{"BelowAPlainFile", "file", ENOTDIR}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::posix
