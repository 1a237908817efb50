// Several quorvel-cli processes uploading to one simulated board at once.
#include <gtest/gtest.h>

#include "Fx2Protocol.h"
#include "SimServer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ContendingUploads.h"
#include "SimBus.h"
#include "TempDirectory.h"

namespace {

constexpr int kRounds = 3;

class SimConcurrentUploadTest : public testing::Test {
protected:
    // A bare board at index 0, and nothing else.
    void PlugBareBoard() {
        std::unique_ptr<simbus::Bus> bus = OpenBus();
        ASSERT_EQ(bus->UnplugAll(), 0u);
        unsigned index = 99;
        ASSERT_EQ(bus->Plug({}, &index), 0u);
        ASSERT_EQ(index, 0u);
    }
    // The bus as it is now.
    std::unique_ptr<simbus::Bus> OpenBus() {
        std::unique_ptr<simbus::Bus> bus;
        EXPECT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus), 0u);
        return bus;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

TEST_F(SimConcurrentUploadTest, EachWinnerUploadsWholeAndTheOthersAreToldTheBoardIsBusy) {
    std::vector<std::vector<std::string>> uploads;
    for (int u = 0; u < contending::kUploaders; ++u) {
        const std::string image = temp_ / ("image" + std::to_string(u) + ".hex");
        uploads.push_back(
            {"--simulate", "upload", "--device", "0", contending::WriteImage(image, u)});
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PlugBareBoard();
        // The board stays on the bus after a start, so a late uploader may win after another.
        const std::vector<int> winners = contending::Winners(contending::RunAtOnce(uploads, bus_));
        ASSERT_FALSE(winners.empty());

        std::unique_ptr<simbus::Bus> bus = OpenBus();
        const simbus::BoardView board = bus->Boards().at(0);
        EXPECT_FALSE(board.cpuInReset);
        EXPECT_TRUE(board.present);
        EXPECT_EQ(board.ids, fx2::UsbIds{}) << "none of the images re-enumerates";
        std::vector<uint8_t> ram(contending::kImageBytes);
        size_t received = 0;
        ASSERT_EQ(bus->VendorRead(0, fx2::REQ_RAM, 0, 0, ram, &received), 0u);
        EXPECT_TRUE(std::any_of(winners.begin(), winners.end(), [&](int w) {
            return ram == contending::ImageBytes(w);
        })) << "the RAM holds a mixture";
    }
}

}  // namespace
