#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Errors.h"
#include "FirmwareDownload.h"
#include "TempFile.h"

namespace quorvel::test {
namespace {

using namespace std::string_literals;

// Holds a flock on a file through its own open file description.
class HeldLock {
public:
    HeldLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

TEST(ReadWholeFile, ReadsEveryByteIncludingZeros) {
    std::string content;
    for (int i = 0; i < 100000; ++i) {
        content += static_cast<char>(i * 7);
    }
    const TempFile file(content);
    EXPECT_EQ(ReadWholeFile(file.path()), content);
}

TEST(ReadWholeFile, EmptyFileGivesEmptyText) {
    const TempFile file("");
    EXPECT_EQ(ReadWholeFile(file.path()), "");
}

TEST(ReadWholeFile, MissingFileRaises) {
    const TempFile file("");
    EXPECT_THROW(ReadWholeFile(file.directory() + "/absent.hex"), Error);
}

TEST(ReadWholeFile, DirectoryRaises) {
    const TempFile file("");
    EXPECT_THROW(ReadWholeFile(file.directory()), Error);
}

TEST(ReadWholeFile, FileLockedByAWriterRaises) {
    const TempFile file(":00000001FF");
    const HeldLock writer(file.path(), LOCK_EX);
    EXPECT_THROW(ReadWholeFile(file.path()), Error);
}

TEST(ReadWholeFile, OtherReadersDoNotBlockIt) {
    const TempFile file(":00000001FF");
    const HeldLock reader(file.path(), LOCK_SH);
    EXPECT_EQ(ReadWholeFile(file.path()), ":00000001FF");
}

TEST(ReadWholeFile, ReleasesItsLock) {
    const TempFile file(":00000001FF");
    ReadWholeFile(file.path());
    const HeldLock writer(file.path(), LOCK_EX);
}

// A sysfs attribute claims a page but yields a few bytes: fewer than its size.
TEST(ReadWholeFile, FewerBytesThanTheSizeAtOpenRaises) {
    const std::string path = "/sys/devices/system/cpu/online";
    struct stat info {};
    std::ifstream in(path);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (::stat(path.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) <= content.size()) {
        GTEST_SKIP() << path << " does not report more bytes than it yields here";
    }
    EXPECT_THROW(ReadWholeFile(path), Error);
}

}  // namespace
}  // namespace quorvel::test
