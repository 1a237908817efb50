// The testbed's follower brings a re-enumerating board back while another
// program, which the test cannot step, waits for it.
#include <kelvor.h>

#include <chrono>
#include <string>
#include <thread>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "Fx2Images.h"
#include "RunProgram.h"
#include "TempDirectory.h"

namespace {

using usbtest::EmulatedFx2;

const std::string kDemoHex = QUORVEL_DEMO_HEX;
constexpr fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};

class FollowRenumerationTest : public EmulatedBusFixture {
protected:
    ProgramRun Cli(const std::vector<std::string>& args) {
        return RunProgram("quorvel-cli", args, temp_ / "no-bus");
    }

    TempDirectory temp_;
};

TEST_F(FollowRenumerationTest, AnUploaderWaitingForTheDemoSeesItBackUnderItsIds) {
    EmulatedFx2& board = testbed_.Plug(1);
    EmulatedFx2& other = testbed_.Plug(2);
    const uint8_t address = board.Address();
    testbed_.FollowRenumeration(board);
    testbed_.FollowRenumeration(other);

    const ProgramRun run = Cli({"upload", "--device", "0", "--wait", "5", kDemoHex});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Upload Success\n0: PID=3881\n1: PID=8613\n");
    EXPECT_EQ(board.Ids(), kDemoIds);
    EXPECT_NE(board.Address(), address);
    EXPECT_FALSE(board.CpuInReset());
    EXPECT_EQ(other.Transfers(), 0u) << "the other board was left alone";
    EXPECT_EQ(other.Ids(), fx2::UsbIds{});
}

TEST_F(FollowRenumerationTest, ABoardNoLongerFollowedStaysUntilTheTestStepsIt) {
    EmulatedFx2& board = testbed_.Plug(1);
    testbed_.FollowRenumeration(board);
    testbed_.StopFollowing(board);
    LoadLibrary();
    const uint8_t address = board.Address();
    ASSERT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, kDemoHex), 0u);

    // Followed, the demo would be back within a few looks of the follower.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(board.Address(), address);
    EXPECT_EQ(board.Ids(), fx2::UsbIds{});
    ASSERT_TRUE(testbed_.Renumerate(board)) << "the demo left and came back already";
    EXPECT_EQ(board.Ids(), kDemoIds);
}

}  // namespace
