// Debian's fx2lafw images through quorvel-cli and quorvel-sim on the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Fx2Images.h"
#include "RunProgram.h"
#include "SimBus.h"
#include "SimServer.h"
#include "TempDirectory.h"

namespace {

// Board time each look at the running board advances.
constexpr int64_t kStepMs = 250;

// Board time is held and moves only as far as the test advances it (at most 5 s),
// so the upload's wait in wall time only bounds a failure: a loaded machine may
// take long over each step of the bus.
constexpr char kWaitSeconds[] = "120";

std::string Hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::string Spaced(const std::vector<uint8_t>& bytes) {
    std::string text;
    char num[4];
    for (const uint8_t b : bytes) {
        std::snprintf(num, sizeof num, " %02X", b);
        text += num;
    }
    return text;
}

class SimFx2lafwTest : public testing::TestWithParam<std::string> {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    // Runs board time on by stepMs once the 8051 left reset; false before.
    bool AdvanceRunningBoard(int64_t stepMs) {
        std::unique_ptr<simbus::Bus> bus;
        if (simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus) != 0 ||
            bus->Boards().at(0).cpuInReset) {
            return false;
        }
        return bus->AdvanceClock(stepMs) == 0;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

TEST_P(SimFx2lafwTest, ComesBackUnderItsOwnIdsAnswersItsVersionAndStallsTheUnknown) {
    if (GetParam().empty()) {
        GTEST_SKIP() << "no fx2lafw images: install sigrok-firmware-fx2lafw (scripts/bootstrap)";
    }
    const fx2test::Image image = fx2test::RawImage(GetParam());
    const std::vector<uint8_t> descriptor = fx2test::DeviceDescriptorIn(image);
    ASSERT_EQ(descriptor.size(), 18u) << "no device descriptor in " << GetParam();
    const std::string ids =
        Hex4(descriptor[8] | descriptor[9] << 8) + ":" + Hex4(descriptor[10] | descriptor[11] << 8);
    const std::string file = fx2test::WriteHex(image, temp_ / "fx2lafw.hex");
    ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
    ASSERT_EQ(RunProgram("quorvel-sim", {"clock", "hold"}, bus_).status, 0);

    // Board time moves only as the test advances it, while the upload waits.
    std::future<ProgramRun> upload = std::async(std::launch::async, [&] {
        return Cli({"upload", "--wait", kWaitSeconds, file});
    });
    int64_t advancedMs = 0;
    while (upload.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        if (advancedMs < 5000 && AdvanceRunningBoard(kStepMs)) {
            advancedMs += kStepMs;
        }
    }
    const ProgramRun run = upload.get();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Upload Success\n0: PID=" + ids.substr(5) + "\n");

    const ProgramRun show = RunProgram("quorvel-sim", {"show", "0"}, bus_);
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\nids: " + ids + " "), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\ndevice descriptor:" + Spaced(descriptor) + "\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("usb: attached, re-enumerated, configuration 1"), std::string::npos)
        << show.out;

    const ProgramRun version = Cli({"read", "B0", "0", "0", "2"});
    if (fx2test::HasFx2lafwVersionRequest(GetParam())) {
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out.size(), std::string("01 04\n").size()) << version.out;
    } else {
        EXPECT_EQ(version.status, 1);
        EXPECT_EQ(version.err.rfind("31: ", 0), 0u) << version.err;
    }
    const ProgramRun unknown = Cli({"read", "BF", "0", "0", "2"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("31: ", 0), 0u) << unknown.err;
}

INSTANTIATE_TEST_SUITE_P(Images, SimFx2lafwTest, testing::ValuesIn(fx2test::Fx2lafwImagesOrNone()),
                         [](const auto& info) { return fx2test::Fx2lafwRowName(info.param); });

}  // namespace
