#include "BoardStore.h"
#include "ServerConnection.h"
#include "SimServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fx2Board.h"
#include "SimBus.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using simbus::BoardStore;
using simbus::Bus;
using simbus::NewBus;

// A board whose 8051 runs SJMP $ at 0x0000, for ever.
std::unique_ptr<fx2::Fx2Board> SpinningBoard() {
    auto board = std::make_unique<fx2::Fx2Board>();
    std::vector<uint8_t> code = {0x80, 0xFE};
    std::vector<uint8_t> run = {0x00};
    board->Control({0x40, 0xA0, 0x0000, 0, 2}, code, 0);
    board->Control({0x40, 0xA0, 0xE600, 0, 1}, run, 0);
    board->Run(fx2::kTicksPerMs);
    return board;
}

// The saved text with the value of the line starting with "key " replaced.
std::string WithLine(std::string saved, const std::string& key, const std::string& value) {
    const size_t at = saved.find("\n" + key + " ");
    EXPECT_NE(at, std::string::npos) << key;
    const size_t end = saved.find('\n', at + 1);
    return saved.replace(at + 1, end - at - 1, key + " " + value);
}

std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".tmp-")) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

struct Hostile {
    const char* name;
    // Puts the hostile board-00 into the bus directory.
    std::function<void(const std::string& path)> make;
    uint32_t code;
    std::string reason;  // after the file's name
    bool needsUnprivileged = false;
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
    *out << hostile.name;
}

void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << text;
}

const std::vector<Hostile>& HostileFiles() {
    static const std::vector<Hostile> rows = {
        {"Fifo",
         [](const std::string& path) {
             std::filesystem::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         KELVOR_ERROR_BAD_FILE_TYPE, " is not a regular file"},
        {"Directory",
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         KELVOR_ERROR_BAD_FILE_TYPE, " is not a regular file"},
        {"SymbolicLink",
         [](const std::string& path) {
             WriteText(path + ".real", SpinningBoard()->Save());
             std::filesystem::remove(path);
             std::filesystem::create_symlink(path + ".real", path);
         },
         KELVOR_ERROR_FILE_NOT_FOUND, ": Too many levels of symbolic links"},
        {"Unreadable", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0), 0); },
         KELVOR_ERROR_ACCESS_DENIED, ": Permission denied", true},
        {"Missing", [](const std::string& path) { std::filesystem::remove(path); },
         KELVOR_ERROR_FILE_NOT_FOUND, ": No such file or directory"},
        {"Empty", [](const std::string& path) { WriteText(path, ""); }, KELVOR_ERROR_IO_DEVICE,
         " is refused: it is empty"},
        {"Truncated",
         [](const std::string& path) {
             const std::string saved = SpinningBoard()->Save();
             WriteText(path, saved.substr(0, saved.find("\nram ") + 100));
         },
         KELVOR_ERROR_IO_DEVICE, " is refused: line 7: RAM must be 16384 bytes in hex"},
        {"CyclesAtTheLimit",
         [](const std::string& path) {
             WriteText(path, WithLine(SpinningBoard()->Save(), "cycles", "18446744073709551615"));
         },
         KELVOR_ERROR_IO_DEVICE,
         " is refused: line 37: more processor cycles than the board's time holds"},
        {"BoardTimeBeyondACentury",
         [](const std::string& path) {
             WriteText(path, WithLine(SpinningBoard()->Save(), "ticks", "9223372036854775807"));
         },
         KELVOR_ERROR_IO_DEVICE, " is refused: line 6: board time beyond a century"},
        {"LargerThanAnyBoard",
         [](const std::string& path) {
             WriteText(path, SpinningBoard()->Save());
             std::filesystem::resize_file(path, BoardStore::kMaxFileBytes + 1);
         },
         KELVOR_ERROR_FILE_TOO_LARGE,
         " holds more than " + std::to_string(BoardStore::kMaxFileBytes) + " bytes"},
    };
    return rows;
}

// Each case runs under an alarm: a file that hangs the bus fails the test
// instead of stopping the test run.
class HostileBoardFile : public testing::TestWithParam<Hostile> {
protected:
    void SetUp() override {
        alarm(60);
        if (GetParam().needsUnprivileged && geteuid() == 0) {
            GTEST_SKIP() << "root reads every file";
        }
        std::unique_ptr<Bus> bus;
        std::string why;
        ASSERT_EQ(Bus::Open(dir_, NewBus::Empty, &bus, &why), 0u) << why;
        unsigned index = 0;
        ASSERT_EQ(bus->Plug({}, &index), 0u);
        ASSERT_EQ(bus->Plug({0x1234, 0x5678}, &index), 0u);
        std::vector<uint8_t> code = {0x80, 0xFE};
        std::vector<uint8_t> run = {0x00};
        ASSERT_EQ(bus->VendorWrite(0, 0xA0, 0x0000, 0, code), 0u);
        ASSERT_EQ(bus->VendorWrite(0, 0xA0, 0xE600, 0, run), 0u);
        ASSERT_FALSE(bus->Boards().at(0).cpuInReset);
    }
    void TearDown() override { alarm(0); }

    std::unique_ptr<Bus> Open() {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, &bus, &why), 0u) << why;
        return bus;
    }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    ServerStop stop_{dir_};
    std::string path_ = dir_ + "/board-00";
};

TEST_P(HostileBoardFile, IsRefusedNamingTheFileAndTheOtherBoardsGoOn) {
    // The server that runs the boards dies; the next one finds the file.
    ASSERT_TRUE(KillServer(dir_));
    GetParam().make(path_);
    std::unique_ptr<fx2::Fx2Board> board;
    std::string why;
    EXPECT_EQ(BoardStore(dir_, 0).Load(&board, &why), GetParam().code);
    EXPECT_FALSE(board);
    EXPECT_TRUE(why.ends_with(path_ + GetParam().reason)) << why;

    std::unique_ptr<Bus> bus = Open();
    ASSERT_TRUE(bus);
    const std::vector<simbus::BoardView> boards = bus->Boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].damage, why);
    EXPECT_EQ(boards[1].damage, "");
    std::vector<uint8_t> buffer(64);
    size_t received = 0;
    EXPECT_EQ(bus->VendorRead(0, 0xA0, 0x0000, 0, buffer, &received), GetParam().code);
    EXPECT_EQ(bus->VendorRead(1, 0xA0, 0x0000, 0, buffer, &received), 0u);
    EXPECT_EQ(received, buffer.size());
    EXPECT_EQ(bus->AdvanceClock(10), uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
    EXPECT_EQ(bus->HoldClock(), 0u);
    EXPECT_EQ(bus->AdvanceClock(1000), 0u);
    EXPECT_EQ(bus->Board(0, &why), nullptr);
    EXPECT_TRUE(why.ends_with(path_ + GetParam().reason)) << why;
    EXPECT_EQ(bus->Unplug(0), 0u);
    EXPECT_EQ(bus->PresentMask(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileBoardFile, testing::ValuesIn(HostileFiles()),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             return std::string(info.param.name);
                         });

// A file from before the serial log was bounded, of a firmware that printed for
// hours: the next server cuts it to the newest bytes.
TEST(BoardStoreLoad, AnOldFileWithAHugeSerialLogIsCutByTheNextServer) {
    alarm(60);
    TempDirectory temp;
    const std::string dir = temp / "bus";
    ServerStop stop(dir);
    std::unique_ptr<Bus> bus;
    ASSERT_EQ(Bus::Open(dir, NewBus::Empty, &bus), 0u);
    unsigned index = 0;
    ASSERT_EQ(bus->Plug({}, &index), 0u);
    std::vector<uint8_t> code = {0x80, 0xFE};
    std::vector<uint8_t> run = {0x00};
    ASSERT_EQ(bus->VendorWrite(0, 0xA0, 0x0000, 0, code), 0u);
    ASSERT_EQ(bus->VendorWrite(0, 0xA0, 0xE600, 0, run), 0u);
    std::unique_ptr<fx2::Fx2Board> board;
    ASSERT_EQ(BoardStore(dir, 0).Load(&board), 0u);
    std::string saved = board->Save();
    const size_t count = saved.find("\nserial-dropped 0");
    ASSERT_NE(count, std::string::npos);
    saved.erase(count, std::string("\nserial-dropped 0").size());
    // Nor had it the endpoints' lines of version 5.
    const size_t endpoints = saved.find("\nendpoints ");
    saved.erase(endpoints, saved.find('\n', saved.find("\nalternate ") + 1) - endpoints);
    saved.replace(0, saved.find('\n'), "fx2-board 3");
    saved = WithLine(saved, "serial-out", std::string(2 * 14'000'000, '4'));
    bus.reset();
    // The server dies; the next one loads the old file and saves it cut.
    ASSERT_TRUE(KillServer(dir));
    WriteText(dir + "/board-00", saved);

    ASSERT_EQ(Bus::Open(dir, NewBus::Empty, &bus), 0u);
    EXPECT_EQ(bus->Boards().at(0).damage, "");
    ASSERT_EQ(bus->Save(), 0u);
    EXPECT_LT(std::filesystem::file_size(dir + "/board-00"), 100'000u);
    ASSERT_EQ(BoardStore(dir, 0).Load(&board), 0u);
    EXPECT_EQ(board->SerialDropped(), 14'000'000 - fx2::Fx2SerialLog::kKeptBytes);
    EXPECT_EQ(board->Cpu().SerialOutput(), std::string(fx2::Fx2SerialLog::kKeptBytes, 'D'));
    alarm(0);
}

// Exit status of a child that found it cannot make the fault it was to test.
constexpr int kNoFault = 77;

// Runs body in a child process; its answer, or nothing when it exited with kNoFault.
std::optional<std::string> InChild(const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const std::string answer = body();
        const bool written =
            write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFault) {
        return std::nullopt;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "the child failed";
}

// Mounts a tmpfs of `bytes` at dir that only this process sees, or exits with
// kNoFault when the machine lets no test mount one.
void MountSmallTmpfs(const std::string& dir, size_t bytes) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const auto writeFile = [](const char* path, const std::string& text) {
        std::ofstream(path) << text;
    };
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            _exit(kNoFault);
        }
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        _exit(kNoFault);
    }
}

// Saves a bare board, lets refuseMore make writes fail, and saves another: ""
// when the save failed with the reason and the bare board's file stayed alone.
std::string SaveFailureKeepsTheLastGoodFile(const std::string& dir,
                                            const std::function<void()>& refuseMore,
                                            const std::string& reason) {
    std::string problems;
    const BoardStore store(dir, 0);
    const fx2::Fx2Board bare;
    std::string why;
    if (store.Save(bare, simbus::Durability::PowerLoss, &why) != 0) {
        return "the first save failed: " + why;
    }
    refuseMore();
    const std::unique_ptr<fx2::Fx2Board> spinning = SpinningBoard();
    const uint32_t code = store.Save(*spinning, simbus::Durability::PowerLoss, &why);
    if (code == 0) {
        problems += "the save did not fail\n";
    }
    if (why != "cannot write " + store.Path() + ": " + reason) {
        problems += "the reason was: " + why + "\n";
    }
    std::unique_ptr<fx2::Fx2Board> kept;
    if (store.Load(&kept, &why) != 0 || kept->Save() != bare.Save()) {
        problems += "the last good file was not kept: " + why + "\n";
    }
    if (!Temporaries(dir).empty()) {
        problems += "a temporary file was left: " + Temporaries(dir)[0] + "\n";
    }
    return problems;
}

TEST(BoardStoreSave, AFullDiskKeepsTheLastGoodFileAndSaysSo) {
    TempDirectory temp;
    const std::string dir = temp / "bus";
    std::filesystem::create_directory(dir);
    const std::optional<std::string> problems = InChild([&] {
        MountSmallTmpfs(dir, 256 * 1024);
        return SaveFailureKeepsTheLastGoodFile(
            dir,
            [&] {
                // Filled up to the last few kilobytes, too few for a board's state.
                std::ofstream filler(dir + "/filler", std::ios::binary);
                const std::string block(1024, 'x');
                while (filler.write(block.data(), block.size()) && filler.flush()) {
                }
                filler.close();
                std::filesystem::resize_file(
                    dir + "/filler", std::filesystem::file_size(dir + "/filler") - 8 * 1024);
            },
            "No space left on device");
    });
    if (!problems) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    EXPECT_EQ(*problems, "");
}

// The same fault on any machine: a write cut short by the file size limit.
TEST(BoardStoreSave, AWriteCutShortKeepsTheLastGoodFileAndSaysSo) {
    TempDirectory temp;
    const std::string dir = temp / "bus";
    std::filesystem::create_directory(dir);
    const std::optional<std::string> problems = InChild([&] {
        return SaveFailureKeepsTheLastGoodFile(
            dir,
            [] {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{16 * 1024, 16 * 1024};
                setrlimit(RLIMIT_FSIZE, &limit);
            },
            "File too large");
    });
    ASSERT_TRUE(problems);
    EXPECT_EQ(*problems, "");
}

TEST(BoardStoreSave, AStartingServerRemovesOnlyTheTemporariesOfDeadWriters) {
    TempDirectory temp;
    const std::string dir = temp / "bus";
    ServerStop stop(dir);
    std::unique_ptr<Bus> bus;
    ASSERT_EQ(Bus::Open(dir, NewBus::Empty, &bus), 0u);
    bus.reset();
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".tmp-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live = ".tmp-" + std::to_string(getpid()) + "-Ef34Gh";
    const std::string oldUnnamed = ".tmp-Ij56Kl";
    const std::string newUnnamed = ".tmp-Mn78Op";
    for (const std::string& name : {dead, live, oldUnnamed, newUnnamed}) {
        std::ofstream(dir + "/" + name) << "half a board";
    }
    const timespec minuteAgo[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + oldUnnamed).c_str(), minuteAgo, 0), 0);

    // The next server to serve the bus removes them.
    bool running = false;
    std::string why;
    ASSERT_EQ(simbus::StopServer(dir, &running, &why), 0u) << why;
    ASSERT_EQ(Bus::Open(dir, NewBus::Empty, &bus), 0u);
    std::vector<std::string> left = Temporaries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{live, newUnnamed}));
}

}  // namespace
