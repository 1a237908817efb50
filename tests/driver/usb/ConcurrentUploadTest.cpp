// libkelvor.so from several threads at once, one board each, and the details
// entry that names where each board is plugged.
#include <kelvor.h>

#include <thread>
#include <vector>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "HexOracle.h"
#include "KelvorBinding.h"

namespace {

const std::string kDemoHex = QUORVEL_DEMO_HEX;
constexpr unsigned kBoards = 4;

using ConcurrentUploadTest = EmulatedBusFixture;

TEST_F(ConcurrentUploadTest, EveryThreadLoadsItsOwnBoardCompletely) {
    std::vector<usbtest::EmulatedFx2*> boards;
    for (unsigned port = 1; port <= kBoards; ++port) {
        boards.push_back(&testbed_.Plug(static_cast<uint8_t>(port)));
    }
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), (1u << kBoards) - 1);
    std::vector<quorvel::FirmwareRecord> records;
    ASSERT_EQ(quorvel::LoadFirmwareImage(kDemoHex, records).code, 0u);

    const quorvel::TKelvorBinding lib = library_->Binding();
    std::vector<uint32_t> codes(kBoards, 1);
    {
        std::vector<std::jthread> threads;
        for (unsigned device = 0; device < kBoards; ++device) {
            threads.emplace_back([&, device] {
                codes[device] = quorvel::SendFirmwareImage(lib, device, records, {}).code;
            });
        }
    }
    const std::vector<uint8_t> expected = ExpectedMainRam(kDemoHex);
    for (unsigned device = 0; device < kBoards; ++device) {
        EXPECT_EQ(codes[device], 0u) << device;
        EXPECT_EQ(boards[device]->Ram(0, 0x4000), expected) << device;
        EXPECT_FALSE(boards[device]->CpuInReset()) << device;
        for (const usbtest::RamWrite& write : boards[device]->RamWrites()) {
            EXPECT_TRUE(write.cpuHeld) << "board " << device << " written while running";
        }
    }
}

TEST_F(ConcurrentUploadTest, DetailsNameThePortAndBoardsAreFoundByIt) {
    testbed_.Plug(3);
    testbed_.Plug(1, {0x0925, 0x3881});
    WriteDevicesFile("0925:3881\n");
    LoadLibrary();
    const quorvel::TKelvorBinding lib = library_->Binding();
    ASSERT_TRUE(lib.HasDetails());
    ASSERT_EQ(lib.Devices(), 0b11u);
    std::vector<std::string> ports;
    for (uint32_t device : {0u, 1u}) {
        const std::optional<quorvel::BoardDetails> details = lib.Details(device);
        ASSERT_TRUE(details) << device;
        EXPECT_EQ(details->serial, "");
        EXPECT_EQ(lib.DeviceAtPort(details->port), device) << details->port;
        EXPECT_EQ(details->productId, lib.ProductId(device)) << device;
        ports.push_back(details->port);
    }
    // Bus number, then the root hub's port, as the kernel names them.
    EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-3"}));
    EXPECT_EQ(lib.Details(0)->vendorId, 0x0925);
    EXPECT_EQ(lib.DeviceAtPort("1-2"), std::nullopt);
    EXPECT_FALSE(lib.Details(5));
}

}  // namespace
