// libkelvor.so's hold on an emulated board, between programs.
#include <kelvor.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Fx2Protocol.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ContendingUploads.h"
#include "EmulatedBusFixture.h"
#include "HexOracle.h"
#include "RunProgram.h"
#include "TempDirectory.h"

extern char** environ;

namespace {

using usbtest::EmulatedFx2;

class HoldTest : public EmulatedBusFixture {
protected:
    ProgramRun Cli(const std::vector<std::string>& args) {
        return RunProgram("quorvel-cli", args, temp_ / "no-bus");
    }

    TempDirectory temp_;
};

TEST_F(HoldTest, UploadersTakeTurnsAndTheLosersAreToldTheBoardIsBusy) {
    constexpr int kRounds = 2;
    std::vector<std::string> images;
    std::vector<std::vector<uint8_t>> rams;
    for (int u = 0; u < contending::kUploaders; ++u) {
        images.push_back(contending::WriteImage(temp_ / ("image" + std::to_string(u)), u));
        rams.push_back(ExpectedMainRam(images.back()));
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EmulatedFx2& board = testbed_.Plug(static_cast<uint8_t>(round + 1));
        std::vector<std::vector<std::string>> uploads;
        for (const std::string& image : images) {
            uploads.push_back({"upload", "--device", std::to_string(round), image});
        }
        // The board stays on the bus after a start, so a late uploader may win after another.
        const std::vector<int> winners =
            contending::Winners(contending::RunAtOnce(uploads, temp_ / "no-bus"));
        ASSERT_FALSE(winners.empty());

        std::vector<std::vector<uint8_t>> started = board.Starts(), expected;
        for (int w : winners) {
            expected.push_back(rams[w]);
        }
        std::sort(started.begin(), started.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(started == expected) << board.Starts().size() << " starts for "
                                         << winners.size() << " winners, or on a mixture";
        EXPECT_EQ(board.Transfers(), winners.size() * (contending::kImageRecords + 2))
            << "a loser's request reached the board";
        for (const usbtest::RamWrite& w : board.RamWrites()) {
            EXPECT_TRUE(w.cpuHeld) << "write at " << w.address << " while the 8051 ran";
        }
    }
}

TEST_F(HoldTest, AHolderKeepsOtherProgramsOffUntilItCloses) {
    EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    const uint8_t reset = fx2::CPUCS_8051RES;
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1, &reset), 0u);
    const unsigned transfers = board.Transfers();

    const ProgramRun write = Cli({"write", "--device", "0", "A0", "0000", "0", "AA"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("170"), std::string::npos) << write.err;
    const ProgramRun read = Cli({"read", "--device", "0", "A0", "0000", "0", "1"});
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("170"), std::string::npos) << read.err;
    EXPECT_EQ(board.Transfers(), transfers) << "a refused request reached the board";
    EXPECT_EQ(Cli({"list"}).out, "0: PID=8613\n");

    ASSERT_EQ(Lib().KELVOR_CloseDevice(0), 0u);
    const ProgramRun after = Cli({"write", "--device", "0", "A0", "0000", "0", "AA"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(board.Ram(0, 1), std::vector<uint8_t>{0xAA});
}

TEST_F(HoldTest, AnUploaderKilledMidwayLetsGoOfTheBoard) {
    EmulatedFx2& board = testbed_.Plug(1);
    const std::string image = contending::WriteImage(temp_ / "image", 0);
    const std::string cli = QUORVEL_BIN_DIR "/quorvel-cli";
    const char* argv[] = {cli.c_str(), "upload", "--device", "0", image.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (board.Transfers() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    ASSERT_GE(board.Transfers(), 10u);
    ASSERT_TRUE(board.CpuInReset());

    LoadLibrary();
    const uint8_t reset = fx2::CPUCS_8051RES;
    EXPECT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1, &reset), 0u);
    EXPECT_TRUE(board.Starts().empty());
}

}  // namespace
