#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "Errors.h"
#include "FirmwareDownload.h"
#include "TempDirectory.h"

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
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", content);
    EXPECT_EQ(ReadWholeFile(file), content);
}

TEST(ReadWholeFile, EmptyFileGivesEmptyText) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", "");
    EXPECT_EQ(ReadWholeFile(file), "");
}

// Something that is not a readable firmware file, made in a fresh directory.
struct RefusedFile {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // returns the path
    uint32_t code;
};

void PrintTo(const RefusedFile& c, std::ostream* os) {
    *os << c.name;
}

std::string Sparse(const std::string& dir, off_t size) {
    const std::string path = dir + "/big.hex";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

const RefusedFile kRefusedFiles[] = {
    {"Missing", [](const std::string& dir) { return dir + "/absent.hex"; }, 2},
    {"Directory", [](const std::string& dir) { return dir; }, 222},
    // Opening a pipe with no writer must neither block nor wait for one.
    {"FifoWithoutWriter",
     [](const std::string& dir) {
         const std::string path = dir + "/fifo";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     },
     222},
    {"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); }, 222},
    {"JustPastTheLimit",
     [](const std::string& dir) {
         return Sparse(dir, static_cast<off_t>(kMaxFirmwareFileBytes) + 1);
     },
     223},
    {"SparseSixtyFourGigabytes",
     [](const std::string& dir) { return Sparse(dir, off_t{64} << 30); }, 223},
};

class ReadWholeFileRefusedTest : public testing::TestWithParam<RefusedFile> {};

TEST_P(ReadWholeFileRefusedTest, RaisesWithItsCodeNamingTheFile) {
    const TempDirectory temp;
    const std::string path = GetParam().make(temp.Path());
    try {
        ReadWholeFile(path);
        FAIL() << "read " << path;
    } catch (const FileError& e) {
        EXPECT_EQ(e.Code(), GetParam().code);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadWholeFileRefusedTest, testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeFile, FileAtTheLimitIsRead) {
    const TempDirectory temp;
    const std::string path = Sparse(temp.Path(), static_cast<off_t>(kMaxFirmwareFileBytes));
    EXPECT_EQ(ReadWholeFile(path).size(), kMaxFirmwareFileBytes);
}

TEST(ReadWholeFile, FileLockedByAWriterRaises) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":00000001FF");
    const HeldLock writer(file, LOCK_EX);
    EXPECT_THROW(ReadWholeFile(file), FileError);
}

TEST(ReadWholeFile, OtherReadersDoNotBlockIt) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":00000001FF");
    const HeldLock reader(file, LOCK_SH);
    EXPECT_EQ(ReadWholeFile(file), ":00000001FF");
}

TEST(ReadWholeFile, ReleasesItsLock) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":00000001FF");
    ReadWholeFile(file);
    const HeldLock writer(file, LOCK_EX);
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
