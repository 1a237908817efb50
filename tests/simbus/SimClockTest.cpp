// The bus clock that board time follows: held, advanced, run again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FileText.h"
#include "Fx2Images.h"
#include "ServerConnection.h"
#include "SimBus.h"
#include "SimServer.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using simbus::Bus;
using simbus::NewBus;

class SimClockTest : public testing::Test {
protected:
    std::unique_ptr<Bus> Open() {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, &bus, &why), 0u) << why;
        return bus;
    }
    // The clock held, then the demo loaded and started.
    void StartDemoAndHold() {
        std::unique_ptr<Bus> bus = Open();
        ASSERT_EQ(bus->HoldClock(), 0u);
        EXPECT_TRUE(bus->ClockHeld());
        unsigned index = 99;
        ASSERT_EQ(bus->Plug({}, &index), 0u);
        for (const fx2test::Chunk& c : fx2test::DemoImage()) {
            ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, c.address, 0, c.bytes), 0u);
        }
        const uint8_t run = 0;
        ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, fx2::REG_CPUCS, 0, {&run, 1}), 0u);
    }
    simbus::BoardView Board() { return Open()->Boards().at(0); }
    void StopServer() {
        bool running = false;
        std::string why;
        ASSERT_EQ(simbus::StopServer(dir_, &running, &why), 0u) << why;
    }
    // A bus directory made by hand, with no server yet.
    void MakeDirectory() { ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0); }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    ServerStop stop_{dir_};
};

TEST_F(SimClockTest, AHeldClockStopsBoardTimeUntilAdvanced) {
    StartDemoAndHold();
    const simbus::BoardView held = Board();
    EXPECT_EQ(held.ticks, 0u);
    EXPECT_EQ(held.ids, fx2::UsbIds{});
    EXPECT_TRUE(held.present);

    // The demo leaves the bus at once and is back after 100 ms of board time.
    ASSERT_EQ(Open()->AdvanceClock(50), 0u);
    const simbus::BoardView away = Board();
    EXPECT_FALSE(away.present);
    EXPECT_EQ(away.ticks / fx2::kTicksPerMs, 50u);

    ASSERT_EQ(Open()->AdvanceClock(1000), 0u);
    const simbus::BoardView back = Board();
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.ids, (fx2::UsbIds{fx2test::kDemoVendor, fx2test::kDemoProduct}));
    EXPECT_EQ(back.ticks / fx2::kTicksPerMs, 1050u) << "advance runs the board the whole way";
    EXPECT_EQ(back.behindMs, 0);
    EXPECT_EQ(back.slippedMs, 0);
}

TEST_F(SimClockTest, TheSameStepsGiveTheSameBoard) {
    std::string boards[2];
    for (std::string& saved : boards) {
        StopServer();
        std::filesystem::remove_all(dir_);
        StartDemoAndHold();
        ASSERT_EQ(Open()->AdvanceClock(300), 0u);
        std::unique_ptr<Bus> bus = Open();
        uint8_t period[2] = {0x10, 0x00};
        ASSERT_EQ(bus->VendorWrite(0, fx2test::kDemoSetPeriod, 0, 0, period), 0u);
        ASSERT_EQ(bus->AdvanceClock(40), 0u);
        saved = bus->Board(0, nullptr)->Save();
    }
    EXPECT_EQ(boards[0], boards[1]);
}

TEST_F(SimClockTest, RunningAgainGoesOnFromWhereTheClockStood) {
    StartDemoAndHold();
    const int64_t heldAt = Open()->ClockMs();
    std::unique_ptr<Bus> bus = Open();
    EXPECT_EQ(bus->ClockMs(), heldAt);
    const int64_t before = simbus::NowMs();
    ASSERT_EQ(bus->RunClock(), 0u);
    const int64_t ranAt = bus->ClockMs();
    const int64_t after = simbus::NowMs();
    EXPECT_FALSE(bus->ClockHeld());
    EXPECT_GE(ranAt, heldAt);
    EXPECT_LE(ranAt, heldAt + (after - before)) << "no jump";
    EXPECT_EQ(bus->AdvanceClock(10), uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
}

TEST_F(SimClockTest, BoardTimePausesWhileNoServerRuns) {
    StartDemoAndHold();
    ASSERT_EQ(Open()->AdvanceClock(300), 0u);
    StopServer();
    EXPECT_EQ(Board().ticks / fx2::kTicksPerMs, 300u) << "a held clock is saved held";
    EXPECT_TRUE(Open()->ClockHeld());

    ASSERT_EQ(Open()->RunClock(), 0u);
    const int64_t t0 = simbus::NowMs();
    const int64_t c1 = Open()->ClockMs();
    StopServer();
    const int64_t t1 = simbus::NowMs();
    poll(nullptr, 0, 500);  // the time no server runs
    const int64_t t2 = simbus::NowMs();
    const int64_t c2 = Open()->ClockMs();
    const int64_t t3 = simbus::NowMs();
    EXPECT_LE(c2 - c1, (t1 - t0) + (t3 - t2)) << "the pause counted as bus time";
    EXPECT_GE(c2, c1);
}

TEST_F(SimClockTest, ATableOfThePreviousVersionIsTakenOverOnce) {
    MakeDirectory();
    std::ofstream(dir_ + "/board-00") << fx2::Fx2Board().Save();
    // Version 3 kept a running clock as an offset to the monotonic clock.
    std::ofstream(dir_ + "/bus") << "quorvel-sim-bus 3 2 runs 0\n0 1 1 04B4 8613 1 1000 0 0 -\n";
    const int64_t before = simbus::NowMs();
    std::unique_ptr<Bus> bus = Open();
    EXPECT_FALSE(bus->ClockHeld());
    EXPECT_GE(bus->ClockMs(), before);
    EXPECT_EQ(bus->PresentMask(), 1u);
    StopServer();
    EXPECT_EQ(quorvel::test::FileText(dir_ + "/bus").rfind("quorvel-sim-bus 4 ", 0), 0u);
}

TEST_F(SimClockTest, ADamagedClockIsRefused) {
    MakeDirectory();
    for (const char* clock : {"stopped 5", "held", "held x"}) {
        std::ofstream(dir_ + "/bus") << "quorvel-sim-bus 4 1 " << clock << "\n";
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, &bus, &why), uint32_t{KELVOR_ERROR_INVALID_DATA})
            << clock;
        EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    }
}

}  // namespace
