// Several quorvel-cli processes uploading to one simulated board at once.
#include <gtest/gtest.h>

#include <fx2/Fx2Protocol.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HexWriter.h"
#include "RunProgram.h"
#include "SimBus.h"
#include "TempDirectory.h"

namespace {

using quorvel::FirmwareRecord;

constexpr int kUploaders = 4;
constexpr int kRounds = 3;
constexpr uint16_t kImageBytes = 0x2000;

// Uploader u's image: its own byte everywhere, and a device descriptor with its
// own product ID in the last record, so the IDs tell which image the 8051 started on.
std::vector<uint8_t> ImageBytes(int u) {
    std::vector<uint8_t> bytes(kImageBytes, static_cast<uint8_t>(0x11 * (u + 1)));
    const uint8_t descriptor[] = {
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x25, 0x09, static_cast<uint8_t>(u),
        0x70, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
    std::copy(std::begin(descriptor), std::end(descriptor), bytes.end() - 32);
    return bytes;
}

uint16_t ImageProduct(int u) {
    return static_cast<uint16_t>(0x7000 | u);
}

std::string WriteImage(const std::string& path, int u) {
    const std::vector<uint8_t> bytes = ImageBytes(u);
    std::vector<FirmwareRecord> records;
    for (uint16_t at = 0; at < kImageBytes; at += 16) {
        records.push_back({at, quorvel::ByteString(bytes.begin() + at, bytes.begin() + at + 16)});
    }
    std::ofstream(path, std::ios::binary) << quorvel::test::HexImageText(records);
    return path;
}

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
    // The bus with every board that is re-enumerating back already.
    std::unique_ptr<simbus::Bus> OpenBus() {
        std::unique_ptr<simbus::Bus> bus;
        EXPECT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty,
                                    simbus::NowMs() + simbus::kRenumerationMs, &bus),
                  0u);
        return bus;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
};

TEST_F(SimConcurrentUploadTest, OneUploaderWinsWholeAndTheOthersAreToldTheBoardIsBusy) {
    std::vector<std::string> images;
    for (int u = 0; u < kUploaders; ++u) {
        images.push_back(WriteImage(temp_ / ("image" + std::to_string(u) + ".hex"), u));
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PlugBareBoard();
        std::vector<ProgramRun> runs(kUploaders);
        std::vector<std::thread> uploaders;
        for (int u = 0; u < kUploaders; ++u) {
            uploaders.emplace_back([&, u] {
                runs[u] = RunProgram("quorvel-cli",
                                     {"--simulate", "upload", "--device", "0", images[u]}, bus_);
            });
        }
        for (std::thread& t : uploaders) {
            t.join();
        }

        std::vector<int> winners;
        for (int u = 0; u < kUploaders; ++u) {
            if (runs[u].status == 0) {
                EXPECT_EQ(runs[u].out, "Upload Success\n");
                winners.push_back(u);
            } else {
                EXPECT_EQ(runs[u].status, 1) << runs[u].err;
                EXPECT_NE(runs[u].err.find("170"), std::string::npos) << runs[u].err;
            }
        }
        ASSERT_EQ(winners.size(), 1u);
        const int winner = winners[0];

        std::unique_ptr<simbus::Bus> bus = OpenBus();
        const simbus::BoardView board = bus->Boards().at(0);
        EXPECT_FALSE(board.cpuInReset);
        EXPECT_EQ(board.ids.product, ImageProduct(winner)) << "started on another image";
        std::vector<uint8_t> ram(kImageBytes);
        size_t received = 0;
        ASSERT_EQ(bus->VendorRead(0, fx2::REQ_RAM, 0, 0, ram, &received), 0u);
        EXPECT_EQ(ram, ImageBytes(winner)) << "the RAM holds a mixture";
    }
}

}  // namespace
