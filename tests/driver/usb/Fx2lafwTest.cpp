// Debian's fx2lafw images through libkelvor.so on an emulated board.
#include <kelvor.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "Fx2Images.h"
#include "TempDirectory.h"

namespace {

class UsbFx2lafwTest : public EmulatedBusFixture, public testing::WithParamInterface<std::string> {
protected:
    TempDirectory temp_;
};

TEST_P(UsbFx2lafwTest, ComesBackUnderItsOwnIdsAnswersItsVersionAndStallsTheUnknown) {
    if (GetParam().empty()) {
        GTEST_SKIP() << "no fx2lafw images: install sigrok-firmware-fx2lafw (scripts/bootstrap)";
    }
    const fx2test::Image image = fx2test::RawImage(GetParam());
    const std::vector<uint8_t> descriptor = fx2test::DeviceDescriptorIn(image);
    ASSERT_EQ(descriptor.size(), 18u) << "no device descriptor in " << GetParam();
    const fx2::UsbIds ids{static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8),
                          static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8)};
    usbtest::EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);

    const std::string file = fx2test::WriteHex(image, temp_ / "fx2lafw.hex");
    ASSERT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, file), 0u);
    ASSERT_TRUE(testbed_.Renumerate(board)) << "the firmware did not re-enumerate";
    EXPECT_EQ(board.DeviceDescriptor(), descriptor);
    EXPECT_EQ(board.Ids(), ids);

    // The board this library flashed stays a board on its port under any IDs.
    Lib().ClearDevices();
    ASSERT_EQ(WaitForMask(0b1u), 0b1u);
    EXPECT_EQ(ProductIdAt(0), ids.product);
    uint8_t bytes[2] = {};
    uint32_t count = sizeof bytes;
    const uint32_t version = Lib().GenericVendorRead(0, 0xB0, 0, 0, &count, bytes);
    if (fx2test::HasFx2lafwVersionRequest(GetParam())) {
        EXPECT_EQ(version, 0u);
        EXPECT_EQ(count, 2u);
    } else {
        EXPECT_EQ(version, uint32_t{KELVOR_ERROR_GEN_FAILURE});
    }
    count = sizeof bytes;
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xBF, 0, 0, &count, bytes),
              uint32_t{KELVOR_ERROR_GEN_FAILURE});
}

INSTANTIATE_TEST_SUITE_P(Images, UsbFx2lafwTest, testing::ValuesIn(fx2test::Fx2lafwImagesOrNone()),
                         [](const auto& info) { return fx2test::Fx2lafwRowName(info.param); });

}  // namespace
