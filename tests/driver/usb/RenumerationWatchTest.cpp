#include "RenumerationWatch.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

const PortPath kPort{1, {2}};
const PortPath kOther{1, {3}};
const RenumerationWatch::Clock::time_point kStart{};

TEST(RenumerationWatchTest, NothingClaimedUnlessExpected) {
    RenumerationWatch watch;
    EXPECT_FALSE(watch.Claims(kPort, 5, kStart));
}

TEST(RenumerationWatchTest, DeviceBackAtANewAddressIsClaimedWhileItStays) {
    RenumerationWatch watch;
    watch.Expect(kPort, 4, kStart);
    EXPECT_FALSE(watch.Claims(kPort, 4, kStart + 1s));  // the board has not left yet
    EXPECT_FALSE(watch.Claims(kOther, 7, kStart + 1s));
    EXPECT_TRUE(watch.Claims(kPort, 7, kStart + 2s));
    // Still the same device long after the window.
    watch.Retain({{kPort, 7}}, kStart + 1h);
    EXPECT_TRUE(watch.Claims(kPort, 7, kStart + 1h));
    // Another device on that port later is not.
    EXPECT_FALSE(watch.Claims(kPort, 8, kStart + 1h));
}

TEST(RenumerationWatchTest, ClaimEndsWhenTheDeviceLeaves) {
    RenumerationWatch watch;
    watch.Expect(kPort, 4, kStart);
    ASSERT_TRUE(watch.Claims(kPort, 7, kStart + 1s));
    watch.Retain({}, kStart + 2s);
    EXPECT_FALSE(watch.Claims(kPort, 7, kStart + 3s));
}

TEST(RenumerationWatchTest, ExpectationLapsesAfterTheWindow) {
    RenumerationWatch watch;
    watch.Expect(kPort, 4, kStart);
    EXPECT_FALSE(watch.Claims(kPort, 7, kStart + RenumerationWatch::kWindow));
}

TEST(RenumerationWatchTest, ReturnedBoardGivenFirmwareAgain) {
    RenumerationWatch watch;
    watch.Expect(kPort, 4, kStart);
    ASSERT_TRUE(watch.Claims(kPort, 7, kStart + 1s));
    watch.Expect(kPort, 7, kStart + 2s);
    EXPECT_FALSE(watch.Claims(kPort, 7, kStart + 2s));
    EXPECT_TRUE(watch.Claims(kPort, 9, kStart + 3s));
}

}  // namespace
}  // namespace kelvor
