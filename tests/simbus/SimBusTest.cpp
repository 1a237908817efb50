#include "Fx2Images.h"
#include "SimBus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ChangeFeed.h"
#include "ServerConnection.h"
#include "SimServer.h"
#include "TempDirectory.h"
#include "UnsafeDirectories.h"
#include "kelvor.h"

namespace {

using simbus::Bus;
using simbus::NewBus;

const std::vector<uint8_t> kDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x25,
                                          0x09, 0x81, 0x38, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

class SimBusTest : public testing::Test {
protected:
    std::unique_ptr<Bus> Open(NewBus creation = NewBus::Empty) {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, creation, &bus, &why), 0u) << why;
        return bus;
    }
    // The board at index runs this image, from where the held bus clock stands.
    void RunHeld(unsigned index, std::span<const fx2test::Chunk> image) {
        std::unique_ptr<Bus> bus = Open();
        ASSERT_TRUE(bus->ClockHeld());
        for (const fx2test::Chunk& c : image) {
            ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, c.address, 0, c.bytes), 0u);
        }
        const uint8_t run = 0;
        ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, fx2::REG_CPUCS, 0, {&run, 1}), 0u);
    }
    // A board plugged with the bus clock held, so that its time is the test's.
    unsigned Plug(fx2::UsbIds ids = {}) {
        std::unique_ptr<Bus> bus = Open();
        EXPECT_EQ(bus->HoldClock(), 0u);
        unsigned index = 99;
        EXPECT_EQ(bus->Plug(ids, &index), 0u);
        return index;
    }
    std::vector<unsigned> Indices() {
        std::vector<unsigned> indices;
        for (const simbus::BoardView& board : Open()->Boards()) {
            indices.push_back(board.index);
        }
        return indices;
    }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    ServerStop stop_{dir_};
};

const std::vector<fx2test::Chunk> kLoop = {{0x0000, {0x80, 0xFE}}};  // SJMP $

TEST_F(SimBusTest, NewBusStartsWithOneBareBoardInAPrivateDirectory) {
    std::unique_ptr<Bus> bus = Open(NewBus::WithBareBoard);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->Boards(), (std::vector<simbus::BoardView>{{.index = 0,
                                                              .ids = {0x04B4, 0x8613},
                                                              .cpuInReset = true,
                                                              .present = true,
                                                              .generation = 1}}));
    EXPECT_EQ(bus->PresentMask(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SimBusTest, ExistingEmptyBusStaysEmpty) {
    EXPECT_EQ(Open(NewBus::Empty)->PresentMask(), 0u);
    EXPECT_EQ(Open(NewBus::WithBareBoard)->PresentMask(), 0u);
}

TEST_F(SimBusTest, BoardsKeepTheirIndexAndNewOnesTakeTheLowestFree) {
    EXPECT_EQ(Plug(), 0u);
    EXPECT_EQ(Plug(), 1u);
    EXPECT_EQ(Plug(), 2u);
    ASSERT_EQ(Open()->Unplug(1), 0u);
    EXPECT_EQ(Indices(), (std::vector<unsigned>{0, 2}));
    EXPECT_EQ(Plug({0x1234, 0x5678}), 1u);
    EXPECT_EQ(Plug(), 3u);
    uint32_t productId = 0;
    EXPECT_EQ(Open()->ProductId(1, &productId), 0u);
    EXPECT_EQ(productId, 0x5678u);
    ASSERT_EQ(Open()->UnplugAll(), 0u);
    EXPECT_EQ(Indices(), std::vector<unsigned>{});
    EXPECT_EQ(Plug(), 0u);
}

TEST_F(SimBusTest, ThirtyTwoBoardsFillTheBus) {
    for (unsigned i = 0; i < simbus::kSlots; ++i) {
        ASSERT_EQ(Plug(), i);
    }
    unsigned index = 0;
    EXPECT_EQ(Open()->Plug({}, &index), uint32_t{KELVOR_ERROR_BUSY});
    EXPECT_EQ(Open()->PresentMask(), 0xFFFFFFFFu);
}

TEST_F(SimBusTest, ReleasedFirmwareThatNeverRenumeratesKeepsTheBareIds) {
    const unsigned index = Plug();
    RunHeld(index, kLoop);
    std::unique_ptr<Bus> later = Open();
    ASSERT_EQ(later->AdvanceClock(1000), 0u);
    EXPECT_EQ(later->PresentMask(), 1u << index);
    const simbus::BoardView board = later->Boards()[0];
    EXPECT_EQ(board.ids, (fx2::UsbIds{0x04B4, 0x8613}));
    EXPECT_FALSE(board.cpuInReset);
    EXPECT_EQ(board.ticks / fx2::kTicksPerMs, 1000u);
    std::vector<uint8_t> version(2);
    size_t received = 0;
    EXPECT_EQ(later->VendorRead(index, 0xB0, 0, 0, version, &received),
              uint32_t{KELVOR_ERROR_SEM_TIMEOUT})
        << "vendor requests reach the firmware, which never answers";
}

TEST_F(SimBusTest, DemoLeavesAndComesBackUnderItsOwnIdsInBoardTime) {
    const unsigned index = Plug();
    const uint64_t generationBefore = Open()->Boards()[0].generation;
    RunHeld(index, fx2test::DemoImage());
    std::unique_ptr<Bus> bus = Open();
    ASSERT_EQ(bus->AdvanceClock(50), 0u);
    EXPECT_EQ(bus->PresentMask(), 0u) << "DISCON";
    uint32_t productId = 0;
    EXPECT_EQ(bus->ProductId(index, &productId), uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});

    ASSERT_EQ(bus->AdvanceClock(150), 0u);
    EXPECT_EQ(bus->PresentMask(), 1u << index);
    const simbus::BoardView board = bus->Boards()[0];
    EXPECT_EQ(board.ids, (fx2::UsbIds{fx2test::kDemoVendor, fx2test::kDemoProduct}));
    EXPECT_EQ(board.behindMs, 0);
    EXPECT_NE(board.generation, generationBefore);
    std::vector<uint8_t> period(2);
    size_t received = 0;
    EXPECT_EQ(bus->VendorRead(index, fx2test::kDemoGetPeriod, 0, 0, period, &received), 0u);
    EXPECT_EQ(period, (std::vector<uint8_t>{250, 0}));
}

TEST_F(SimBusTest, SerialOutputComesAsBoardTimeGoesWithNoRequestBetween) {
    const unsigned index = Plug();
    const std::vector<fx2test::Chunk> print = {{0x0000,
                                                {0x75, 0x98, 0x80,  // MOV SCON0,#80h (mode 2)
                                                 0x75, 0x99, 'A',   // MOV SBUF0,#'A'
                                                 0x30, 0x99, 0xFD,  // JNB TI,$
                                                 0xC2, 0x99,        // CLR TI
                                                 0x80, 0xF6}}};     // SJMP 0003h
    RunHeld(index, print);
    std::unique_ptr<Bus> bus = Open();
    ASSERT_EQ(bus->AdvanceClock(10), 0u);
    const size_t first = bus->Board(index, nullptr)->Cpu().SerialOutput().size();
    ASSERT_GT(first, 0u);
    ASSERT_EQ(bus->AdvanceClock(10), 0u);
    const std::string sent = bus->Board(index, nullptr)->Cpu().SerialOutput();
    EXPECT_NEAR(static_cast<double>(sent.size()), 2.0 * first, 1.0)
        << "the second 10 ms sent as much as the first";
    EXPECT_EQ(sent, std::string(sent.size(), 'A'));
}

TEST_F(SimBusTest, ARunningBoardKeepsRunningWhileNobodyLooks) {
    const unsigned index = Plug();
    RunHeld(index, kLoop);
    ASSERT_EQ(Open()->RunClock(), 0u);
    const uint64_t start = Open()->Boards()[0].ticks;
    // Board time follows the monotonic clock on the board's own thread.
    const int64_t deadline = simbus::NowMs() + 30'000;
    while (Open()->Boards()[0].ticks - start < 200 * fx2::kTicksPerMs &&
           simbus::NowMs() < deadline) {
        poll(nullptr, 0, 50);
    }
    EXPECT_GE(Open()->Boards()[0].ticks - start, 200 * fx2::kTicksPerMs);
}

TEST_F(SimBusTest, RequestsNeedABoardThatTakesThem) {
    Plug();
    std::unique_ptr<Bus> bus = Open();
    const uint8_t byte = 1;
    std::vector<uint8_t> buffer(2);
    size_t received = 7;
    EXPECT_EQ(bus->VendorWrite(5, fx2::REQ_RAM, 0, 0, {&byte, 1}),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(bus->VendorRead(32, fx2::REQ_RAM, 0, 0, buffer, &received),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(bus->VendorWrite(0, 0x40, 0, 0, {&byte, 1}), uint32_t{KELVOR_ERROR_GEN_FAILURE});
    EXPECT_EQ(bus->Unplug(3), uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
}

// Every way a directory can fail to be private, and a group that may read and write.
std::vector<quorvel::test::UnsafeDirectory> UnsafeBusDirectories() {
    std::vector<quorvel::test::UnsafeDirectory> rows = quorvel::test::UnsafeDirectories;
    rows.push_back(
        {"GroupCanReadAndWrite", "is open to other users (mode 0770)", [](const std::string& path) {
             return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), 0770) == 0;
         }});
    return rows;
}

class SimBusUnsafeDirectory : public testing::TestWithParam<quorvel::test::UnsafeDirectory> {
protected:
    TempDirectory temp_;
};

TEST_P(SimBusUnsafeDirectory, IsRefusedAndLeftAlone) {
    const std::string dir = temp_ / "bus";
    if (!GetParam().make(dir)) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    std::unique_ptr<Bus> bus;
    std::string why;
    EXPECT_EQ(Bus::Open(dir, NewBus::WithBareBoard, &bus, &why),
              uint32_t{KELVOR_ERROR_BAD_BUS_DIRECTORY});
    EXPECT_FALSE(bus);
    EXPECT_EQ(why, "the bus directory " + dir + " must be a directory of this user with mode 0700");
    EXPECT_FALSE(std::filesystem::exists(dir + "/lock"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/bus"));
}

INSTANTIATE_TEST_SUITE_P(Dirs, SimBusUnsafeDirectory, testing::ValuesIn(UnsafeBusDirectories()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimBusTest, ABusDirectoryThatCannotBeReachedGivesTheSystemsReason) {
    std::ofstream(temp_ / "file") << "x";
    const std::string dir = temp_ / "file/bus";
    std::unique_ptr<Bus> bus;
    std::string why;
    EXPECT_EQ(Bus::Open(dir, NewBus::WithBareBoard, &bus, &why),
              uint32_t{KELVOR_ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(bus);
    EXPECT_EQ(why, "cannot open the bus directory " + dir + ": Not a directory");
}

TEST_F(SimBusTest, DamagedTableIsReportedByTheServerThatCannotStart) {
    Plug();
    bool running = false;
    std::string why;
    ASSERT_EQ(simbus::StopServer(dir_, &running, &why), 0u) << why;
    EXPECT_TRUE(running);
    for (const char* table : {
             "quorvel-sim-bus 4 2 runs 0\n0 1 0 04B4\n",
             "quorvel-sim-bus 4 2 runs 0\n0 1 1 04B4 8613 1 1000 0 0 12X4\n",
             "quorvel-sim-bus 3 2 runs 0\n32 1 1 04B4 8613 1 1000 0 0 -\n",
             "quorvel-sim-bus 5 2 runs 0\n",
             // Bus times past a century, whose differences would overflow.
             "quorvel-sim-bus 4 2 runs 0\n0 1 1 04B4 8613 0 -9223372036854775807 0 0 -\n",
             "quorvel-sim-bus 4 2 held 9223372036854775807\n",
             // Tables before the bus clock and board time were never written by a release.
             "quorvel-sim-bus 2 2\n0 1 1 04B4 8613 1 1000 0 0\n",
             "quorvel-sim-bus 1 2\n0 1 0 04B4 8613 1\n",
         }) {
        std::ofstream(dir_ + "/bus") << table;
        std::unique_ptr<Bus> bus;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, &bus, &why), uint32_t{KELVOR_ERROR_INVALID_DATA})
            << table;
        EXPECT_EQ(why, "the bus table " + dir_ + "/bus is damaged");
        EXPECT_FALSE(bus);
    }
}

TEST_F(SimBusTest, ProcessesPluggingAtOnceNeverShareAnIndex) {
    Open();
    constexpr int kProcesses = 4;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (unsigned i = 0; i < simbus::kSlots / kProcesses; ++i) {
                std::unique_ptr<Bus> bus;
                unsigned index = 0;
                failures += Bus::Open(dir_, NewBus::Empty, &bus) != 0 ||
                            bus->Plug({0x04B4, static_cast<uint16_t>(p)}, &index) != 0;
            }
            _exit(failures);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::unique_ptr<Bus> bus = Open();
    EXPECT_EQ(bus->PresentMask(), 0xFFFFFFFFu);
    std::vector<int> perProcess(kProcesses);
    for (const simbus::BoardView& board : bus->Boards()) {
        ++perProcess.at(board.ids.product);
    }
    EXPECT_EQ(perProcess, std::vector<int>(kProcesses, simbus::kSlots / kProcesses));
}

// Waits for the feed to become readable and reads it; 0 when nothing came.
uint32_t NextChange(simbus::ChangeFeed& feed, int timeoutMs = 5000) {
    pollfd p{feed.Fd(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        return 0;
    }
    return feed.Read();
}

// The feed may wake for its own writes; this collects the bits until want shows.
uint32_t ChangesUntil(simbus::ChangeFeed& feed, uint32_t want) {
    uint32_t seen = 0;
    for (int wakeups = 0; wakeups < 20 && (seen & want) != want; ++wakeups) {
        seen |= NextChange(feed);
    }
    return seen;
}

TEST_F(SimBusTest, ChangeFeedReportsArrivalsRemovalsAndRenumerations) {
    Open();
    std::string why;
    std::unique_ptr<simbus::ChangeFeed> feed = simbus::ChangeFeed::Open(dir_, &why);
    ASSERT_TRUE(feed) << why;

    std::unique_ptr<Bus> bus;
    unsigned index = 0;
    ASSERT_EQ(Bus::Open(dir_, NewBus::Empty, &bus), 0u);
    ASSERT_EQ(bus->Plug({}, &index), 0u);
    bus.reset();
    EXPECT_EQ(ChangesUntil(*feed, KELVOR_CHANGE_ARRIVAL), uint32_t{KELVOR_CHANGE_ARRIVAL});

    ASSERT_EQ(Bus::Open(dir_, NewBus::Empty, &bus), 0u);
    for (const fx2test::Chunk& c : fx2test::DemoImage()) {
        ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, c.address, 0, c.bytes), 0u);
    }
    const uint8_t run = 0;
    ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, fx2::REG_CPUCS, 0, {&run, 1}), 0u);
    bus.reset();
    // Nobody else touches the bus: the demo runs on the server, leaves the bus
    // and comes back. A late look sees its whole absence and reports both at
    // once; the arrival never comes first.
    uint32_t first = 0;
    for (int wakeups = 0; wakeups < 20 && first == 0; ++wakeups) {
        first = NextChange(*feed);
    }
    EXPECT_NE(first & KELVOR_CHANGE_REMOVAL, 0u) << "changes " << first;
    if ((first & KELVOR_CHANGE_ARRIVAL) == 0) {
        EXPECT_EQ(ChangesUntil(*feed, KELVOR_CHANGE_ARRIVAL), uint32_t{KELVOR_CHANGE_ARRIVAL});
    }

    ASSERT_EQ(Bus::Open(dir_, NewBus::Empty, &bus), 0u);
    ASSERT_EQ(bus->Unplug(index), 0u);
    bus.reset();
    EXPECT_EQ(ChangesUntil(*feed, KELVOR_CHANGE_REMOVAL), uint32_t{KELVOR_CHANGE_REMOVAL});
}

TEST_F(SimBusTest, ChangeFeedCountsABoardSwappedBetweenReadsAsBoth) {
    Plug();
    std::unique_ptr<simbus::ChangeFeed> feed = simbus::ChangeFeed::Open(dir_);
    ASSERT_TRUE(feed);
    ASSERT_EQ(Open()->Unplug(0), 0u);
    EXPECT_EQ(Plug(), 0u);
    EXPECT_EQ(ChangesUntil(*feed, KELVOR_CHANGE_ARRIVAL | KELVOR_CHANGE_REMOVAL),
              uint32_t{KELVOR_CHANGE_ARRIVAL | KELVOR_CHANGE_REMOVAL});
}

}  // namespace
