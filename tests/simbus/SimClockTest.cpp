// The bus clock that board time follows: held, advanced, run again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Fx2Images.h"
#include "SimBus.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using simbus::Bus;
using simbus::NewBus;

class SimClockTest : public testing::Test {
protected:
    std::unique_ptr<Bus> Open(int64_t monotonicMs) {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, monotonicMs, &bus, &why), 0u) << why;
        return bus;
    }
    // The demo loaded and started at monotonic time 1000; its clock then held.
    void StartDemoAndHold() {
        std::unique_ptr<Bus> bus = Open(1000);
        unsigned index = 99;
        ASSERT_EQ(bus->Plug({}, &index), 0u);
        for (const fx2test::Chunk& c : fx2test::DemoImage()) {
            ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, c.address, 0, c.bytes), 0u);
        }
        const uint8_t run = 0;
        ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, fx2::REG_CPUCS, 0, {&run, 1}), 0u);
        ASSERT_EQ(bus->HoldClock(), 0u);
        EXPECT_TRUE(bus->ClockHeld());
    }
    simbus::BoardView Board(int64_t monotonicMs) { return Open(monotonicMs)->Boards().at(0); }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
};

TEST_F(SimClockTest, AHeldClockStopsBoardTimeUntilAdvanced) {
    StartDemoAndHold();
    // Monotonic time goes on; board time does not.
    const simbus::BoardView held = Board(60'000);
    EXPECT_EQ(held.ticks, 0u);
    EXPECT_EQ(held.ids, fx2::UsbIds{});
    EXPECT_TRUE(held.present);

    // The demo leaves the bus at once and is back after 100 ms of board time.
    ASSERT_EQ(Open(60'000)->AdvanceClock(50), 0u);
    const simbus::BoardView away = Board(60'000);
    EXPECT_FALSE(away.present);
    EXPECT_EQ(away.ticks / fx2::kTicksPerMs, 50u);

    ASSERT_EQ(Open(60'000)->AdvanceClock(1000), 0u);
    const simbus::BoardView back = Board(60'000);
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.ids, (fx2::UsbIds{fx2test::kDemoVendor, fx2test::kDemoProduct}));
    EXPECT_EQ(back.ticks / fx2::kTicksPerMs, 1050u) << "advance runs the board the whole way";
    EXPECT_EQ(back.behindMs, 0);
    EXPECT_EQ(back.slippedMs, 0);
}

TEST_F(SimClockTest, TheSameStepsGiveTheSameBoard) {
    std::string boards[2];
    for (std::string& saved : boards) {
        std::filesystem::remove_all(dir_);
        StartDemoAndHold();
        ASSERT_EQ(Open(5000)->AdvanceClock(300), 0u);
        std::unique_ptr<Bus> bus = Open(9000);
        uint8_t period[2] = {0x10, 0x00};
        ASSERT_EQ(bus->VendorWrite(0, fx2test::kDemoSetPeriod, 0, 0, period), 0u);
        ASSERT_EQ(bus->AdvanceClock(40), 0u);
        saved = bus->Board(0, nullptr)->Save();
    }
    EXPECT_EQ(boards[0], boards[1]);
}

TEST_F(SimClockTest, RunningAgainGoesOnFromWhereTheClockStood) {
    StartDemoAndHold();
    const int64_t heldAt = Open(1000)->ClockMs();
    std::unique_ptr<Bus> bus = Open(30'000);
    EXPECT_EQ(bus->ClockMs(), heldAt);
    ASSERT_EQ(bus->RunClock(), 0u);
    bus.reset();
    bus = Open(30'400);
    EXPECT_FALSE(bus->ClockHeld());
    EXPECT_EQ(bus->ClockMs(), heldAt + 400);
    EXPECT_EQ(bus->AdvanceClock(10), uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
}

TEST_F(SimClockTest, ATableWhoseClockRunsFollowsTheMonotonicClock) {
    ASSERT_TRUE(Open(1000));
    std::ofstream(dir_ + "/board-00") << fx2::Fx2Board().Save();
    std::ofstream(dir_ + "/bus") << "quorvel-sim-bus 3 2 runs 0\n0 1 1 04B4 8613 1 1000 0 0 -\n";
    std::unique_ptr<Bus> bus = Open(7000);
    EXPECT_FALSE(bus->ClockHeld());
    EXPECT_EQ(bus->ClockMs(), 7000);
    EXPECT_EQ(bus->PresentMask(), 1u);
}

TEST_F(SimClockTest, ADamagedClockIsRefused) {
    ASSERT_TRUE(Open(1000));
    for (const char* clock : {"stopped 5", "held", "held x"}) {
        std::ofstream(dir_ + "/bus") << "quorvel-sim-bus 3 1 " << clock << "\n";
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, NewBus::Empty, 1000, &bus, &why),
                  uint32_t{KELVOR_ERROR_INVALID_DATA})
            << clock;
        EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    }
}

}  // namespace
