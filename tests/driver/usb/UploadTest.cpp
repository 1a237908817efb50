#include <kelvor.h>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "HexOracle.h"

namespace {

using usbtest::EmulatedFx2;
using usbtest::Fault;

const std::string kDemoHex = QUORVEL_DEMO_HEX;

void ExpectEveryRamWriteHeld(const EmulatedFx2& board) {
    const std::vector<usbtest::RamWrite> writes = board.RamWrites();
    EXPECT_FALSE(writes.empty());
    for (const usbtest::RamWrite& w : writes) {
        EXPECT_TRUE(w.cpuHeld) << "write of " << w.length << " bytes at " << w.address
                               << " while the 8051 ran";
    }
}

using UploadTest = EmulatedBusFixture;

TEST_F(UploadTest, DemoImageLoadsAndTheBoardComesBackUnderItsIdsKeepingItsIndex) {
    EmulatedFx2& board = testbed_.Plug(1);
    EmulatedFx2& other = testbed_.Plug(2);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b11u);
    const uint8_t oldAddress = board.Address();

    ASSERT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, kDemoHex), 0u);
    EXPECT_EQ(board.Ram(0, 0x4000), ExpectedMainRam(kDemoHex));
    ExpectEveryRamWriteHeld(board);
    EXPECT_FALSE(board.CpuInReset());
    EXPECT_EQ(other.Transfers(), 0u);

    // The program rebuilds its list after each change: while the board is away
    // the other one keeps its index.
    ASSERT_TRUE(testbed_.LeaveForRenumeration(board));
    Lib().ClearDevices();
    EXPECT_EQ(WaitForMask(0b10u), 0b10u);

    // Back as its firmware's 0925:3881, which is in no ID list.
    testbed_.ComeBack(board);
    EXPECT_NE(board.Address(), oldAddress);
    EXPECT_EQ(board.Ids(), (fx2::UsbIds{0x0925, 0x3881}));
    Lib().ClearDevices();
    EXPECT_EQ(WaitForMask(0b11u), 0b11u);
    EXPECT_EQ(ProductIdAt(0), 0x3881u);
    EXPECT_EQ(ProductIdAt(1), 0x8613u);

    // Requests reach the board at its new address.
    uint8_t cpucs = 0xFF;
    uint32_t count = 1;
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xA0, 0xE600, 0, &count, &cpucs), 0u);
    EXPECT_EQ(cpucs, 0u);
    EXPECT_EQ(other.Transfers(), 0u);
}

struct FaultCase {
    const char* name;
    Fault fault;
    uint32_t code;
};

class UploadFaultTest : public EmulatedBusFixture, public testing::WithParamInterface<FaultCase> {};

TEST_P(UploadFaultTest, FailsAndLeavesTheCpuInReset) {
    EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    // The reset, two records, then the fault on the third record.
    constexpr unsigned kFaulted = 4;
    board.InjectFault(kFaulted, GetParam().fault);

    EXPECT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, kDemoHex), GetParam().code);
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_EQ(board.Transfers(), kFaulted);
    ExpectEveryRamWriteHeld(board);
    EXPECT_FALSE(testbed_.Renumerate(board));
}

INSTANTIATE_TEST_SUITE_P(
    MidUpload, UploadFaultTest,
    testing::Values(FaultCase{"Stall", Fault::Stall, KELVOR_ERROR_GEN_FAILURE},
                    FaultCase{"Timeout", Fault::Timeout, KELVOR_ERROR_SEM_TIMEOUT},
                    FaultCase{"Unplug", Fault::Unplug, KELVOR_ERROR_DEVICE_NOT_CONNECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadTest, UnpluggedBoardLeavesTheList) {
    EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    board.InjectFault(2, Fault::Unplug);
    EXPECT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, kDemoHex),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    testbed_.Unplug(board);
    EXPECT_EQ(WaitForMask(0u), 0u);
    const uint8_t one = 1;
    EXPECT_EQ(Lib().GenericVendorWrite(0, 0xA0, 0xE600, 0, 1, &one),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
}

}  // namespace
