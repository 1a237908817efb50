#include <kelvor.h>

#include <cstdlib>
#include <vector>

#include "EmulatedBusFixture.h"

namespace {

using usbtest::EmulatedFx2;

constexpr fx2::UsbIds kDemoIds{0x0925, 0x3881};
constexpr fx2::UsbIds kOtherDemoIds{0x0925, 0x1234};
constexpr fx2::UsbIds kForeignIds{0x1234, 0x5678};

using EnumerationTest = EmulatedBusFixture;

TEST_F(EnumerationTest, BoardsByPortWithProductIdsAndRequests) {
    EmulatedFx2& third = testbed_.Plug(3);
    testbed_.Plug(2, kDemoIds);  // not a board by default
    EmulatedFx2& first = testbed_.Plug(1);
    LoadLibrary();

    EXPECT_EQ(Lib().GetDevices(), 0b11u);
    EXPECT_EQ(ProductIdAt(0), 0x8613u);
    EXPECT_EQ(ProductIdAt(1), 0x8613u);
    uint32_t product = 0;
    EXPECT_EQ(Lib().QueryDeviceInfo(2, &product, nullptr, nullptr, nullptr, nullptr),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});

    // Index 1 is the board on port 3: a write lands there and reads back.
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(Lib().GenericVendorWrite(1, 0xA0, 0x1234, 0, 4, bytes), 0u);
    EXPECT_EQ(third.Ram(0x1234, 4), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(first.Ram(0x1234, 4), std::vector<uint8_t>(4, 0));
    uint8_t buffer[8] = {};
    uint32_t count = sizeof buffer;
    EXPECT_EQ(Lib().GenericVendorRead(1, 0xA0, 0x1232, 0, &count, buffer), 0u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0}));

    // Another request is stalled by the chip.
    EXPECT_EQ(Lib().GenericVendorWrite(0, 0xA1, 0, 0, 4, bytes),
              uint32_t{KELVOR_ERROR_GEN_FAILURE});
    count = sizeof buffer;
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xA1, 0, 0, &count, buffer),
              uint32_t{KELVOR_ERROR_GEN_FAILURE});
    EXPECT_EQ(count, 0u);
    // No board at an index in range.
    EXPECT_EQ(Lib().GenericVendorWrite(5, 0xA0, 0, 0, 4, bytes),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
}

TEST_F(EnumerationTest, IndicesFollowThePortWhileBoardsComeAndGo) {
    EmulatedFx2& first = testbed_.Plug(1);
    EmulatedFx2& second = testbed_.Plug(2);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b11u);

    testbed_.Unplug(first);
    ASSERT_EQ(WaitForMask(0b10u), 0b10u);
    const uint8_t mark = 0x5A;
    EXPECT_EQ(Lib().GenericVendorWrite(1, 0xA0, 0x0100, 0, 1, &mark), 0u);
    EXPECT_EQ(second.Ram(0x0100, 1), std::vector<uint8_t>{mark});

    // A new board takes the lowest free index.
    EmulatedFx2& third = testbed_.Plug(3);
    ASSERT_EQ(WaitForMask(0b11u), 0b11u);
    EXPECT_EQ(Lib().GenericVendorWrite(0, 0xA0, 0x0200, 0, 1, &mark), 0u);
    EXPECT_EQ(third.Ram(0x0200, 1), std::vector<uint8_t>{mark});

    // Forgotten and enumerated afresh: the same boards at the same indices.
    EXPECT_EQ(Lib().ClearDevices(), 0u);
    EXPECT_EQ(Lib().KELVOR_ReloadDeviceLinks(), 0u);
    EXPECT_EQ(Lib().GetDevices(), 0b11u);
    EXPECT_EQ(Lib().GenericVendorWrite(1, 0xA0, 0x0300, 0, 1, &mark), 0u);
    EXPECT_EQ(second.Ram(0x0300, 1), std::vector<uint8_t>{mark});
    EXPECT_EQ(Lib().KELVOR_CloseDevice(1), 0u);
    EXPECT_EQ(Lib().GenericVendorWrite(1, 0xA0, 0x0301, 0, 1, &mark), 0u);
    EXPECT_EQ(second.Ram(0x0301, 1), std::vector<uint8_t>{mark});
}

struct FilterCase {
    const char* name;
    const char* devicesFile;  // null: no file
    const char* environment;  // null: unset
    std::vector<uint32_t> productsByIndex;
};

class IdFilterTest : public EmulatedBusFixture, public testing::WithParamInterface<FilterCase> {};

TEST_P(IdFilterTest, BoardsAreTheListedIds) {
    testbed_.Plug(1);
    testbed_.Plug(2, kDemoIds);
    testbed_.Plug(3, kOtherDemoIds);
    testbed_.Plug(4, kForeignIds);
    if (GetParam().devicesFile) {
        WriteDevicesFile(GetParam().devicesFile);
    }
    if (GetParam().environment) {
        setenv("KELVOR_DEVICES", GetParam().environment, 1);
    }
    LoadLibrary();

    const uint32_t count = static_cast<uint32_t>(GetParam().productsByIndex.size());
    ASSERT_EQ(Lib().GetDevices(), (1u << count) - 1);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(ProductIdAt(i), GetParam().productsByIndex[i]) << "index " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, IdFilterTest,
    testing::Values(
        FilterCase{"BareFx2ByDefault", nullptr, nullptr, {0x8613}},
        FilterCase{"FileNamesOneId", "0925:3881\n", nullptr, {0x8613, 0x3881}},
        FilterCase{"FileNamesAVendor",
                   "# demo boards\n0925:*  # any product\n",
                   nullptr,
                   {0x8613, 0x3881, 0x1234}},
        FilterCase{"EnvironmentList", nullptr, "1234:5678, 0925:3881", {0x8613, 0x3881, 0x5678}},
        FilterCase{"FileAndEnvironment", "0925:1234\n", "1234:*", {0x8613, 0x1234, 0x5678}},
        FilterCase{"BadEntriesSkipped", "zz:1\n0925:3881\n", ",nonsense,", {0x8613, 0x3881}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
    const char* name;
    bool read;
    uint32_t device, request, value, index, count;
    bool nullBuffer = false;
};

class RangeTest : public EmulatedBusFixture, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, OutOfRangeIsRefusedBeforeAnyTraffic) {
    EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    const RangeCase& c = GetParam();
    std::vector<uint8_t> buffer(c.count + 1u);
    uint8_t* data = c.nullBuffer ? nullptr : buffer.data();
    uint32_t rc;
    if (c.read) {
        uint32_t count = c.count;
        rc = Lib().GenericVendorRead(c.device, c.request, c.value, c.index, &count, data);
    } else {
        rc = Lib().GenericVendorWrite(c.device, c.request, c.value, c.index, c.count, data);
    }
    EXPECT_EQ(rc, uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
    EXPECT_EQ(board.Transfers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, RangeTest,
    testing::Values(RangeCase{"WriteDevice32", false, 32, 0xA0, 0, 0, 1},
                    RangeCase{"WriteRequest100", false, 0, 0x1A0, 0, 0, 1},
                    RangeCase{"WriteValue10000", false, 0, 0xA0, 0x10000, 0, 1},
                    RangeCase{"WriteIndex10000", false, 0, 0xA0, 0, 0x10000, 1},
                    RangeCase{"WriteCount10000", false, 0, 0xA0, 0, 0, 0x10000},
                    RangeCase{"WriteBeyondOnePage", false, 0, 0xA0, 0, 0, 4097},
                    RangeCase{"WriteNullData", false, 0, 0xA0, 0, 0, 1, true},
                    RangeCase{"ReadDevice32", true, 32, 0xA0, 0, 0, 1},
                    RangeCase{"ReadRequest100", true, 0, 0x1A0, 0, 0, 1},
                    RangeCase{"ReadValue10000", true, 0, 0xA0, 0x10000, 0, 1},
                    RangeCase{"ReadIndex10000", true, 0, 0xA0, 0, 0x10000, 1},
                    RangeCase{"ReadCount10000", true, 0, 0xA0, 0, 0, 0x10000},
                    RangeCase{"ReadBeyondOnePage", true, 0, 0xA0, 0, 0, 4097},
                    RangeCase{"ReadNullBuffer", true, 0, 0xA0, 0, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// libusb carries at most one page of data in a control transfer on Linux.
TEST_F(EnumerationTest, LargestRequestGoesOutWhole) {
    EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(Lib().GenericVendorWrite(0, 0xA0, 0x1000, 0xFFFF, 4096, image.data()), 0u);
    EXPECT_EQ(board.Ram(0x1000, 4096), image);
    uint32_t count = 4096;
    std::vector<uint8_t> back(count);
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xA0, 0x1000, 0xFFFF, &count, back.data()), 0u);
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(back, image);
    count = 1;
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xFF, 0xFFFF, 0xFFFF, &count, back.data()),
              uint32_t{KELVOR_ERROR_GEN_FAILURE});
    EXPECT_EQ(board.Transfers(), 3u);
    // A null count pointer has nowhere to say how much arrived.
    EXPECT_EQ(Lib().GenericVendorRead(0, 0xA0, 0, 0, nullptr, back.data()),
              uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
}

}  // namespace
