// Simulated boards that boot from their EEPROM, at plug and at every power cycle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EepromImage.h"
#include "Fx2Images.h"
#include "SimBus.h"
#include "SimServer.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using fx2::Eeprom24;
using simbus::Bus;

const fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};

std::vector<uint8_t> DemoC2() {
    std::vector<quorvel::FirmwareRecord> records;
    for (const fx2test::Chunk& c : fx2test::DemoImage()) {
        records.push_back({c.address, quorvel::ByteString(c.bytes.begin(), c.bytes.end())});
    }
    const quorvel::ByteString image =
        quorvel::C2Image({kDemoIds.vendor, kDemoIds.product, 0, 0}, records, 16384);
    return {image.begin(), image.end()};
}

class SimEepromTest : public testing::Test {
protected:
    // The bus with its clock held, so that board time moves only as a test advances it.
    std::unique_ptr<Bus> Open(int64_t advanceMs = 0) {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, simbus::NewBus::Empty, &bus, &why), 0u) << why;
        EXPECT_EQ(bus->HoldClock(), 0u);
        if (advanceMs > 0) {
            EXPECT_EQ(bus->AdvanceClock(advanceMs), 0u);
        }
        return bus;
    }
    std::vector<uint8_t> Period(Bus& bus) {
        std::vector<uint8_t> period(2);
        size_t received = 0;
        EXPECT_EQ(bus.VendorRead(0, fx2test::kDemoGetPeriod, 0, 0, period, &received), 0u);
        return period;
    }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    ServerStop stop_{dir_};
};

TEST_F(SimEepromTest, C2BootsTheDemoAtPlugAndAgainAfterAReplug) {
    unsigned index = 99;
    ASSERT_EQ(Open()->Plug({}, &index, {Eeprom24(Eeprom24::k24LC128, DemoC2())}), 0u);
    ASSERT_EQ(index, 0u);
    {
        std::unique_ptr<Bus> bus = Open();
        EXPECT_FALSE(bus->Boards()[0].cpuInReset) << "CPUCS released by the last record";
        EXPECT_EQ(bus->Boards()[0].ids, kDemoIds) << "the chip's own device, with the C2 IDs";
    }
    std::unique_ptr<Bus> bus = Open(200);
    ASSERT_EQ(bus->PresentMask(), 1u);
    EXPECT_EQ(bus->Boards()[0].device.size(), 18u) << "enumerated from the firmware";
    const uint8_t fast[] = {10, 0};
    ASSERT_EQ(bus->VendorWrite(0, fx2test::kDemoSetPeriod, 0, 0, fast), 0u);
    EXPECT_EQ(Period(*bus), (std::vector<uint8_t>{10, 0}));
    const uint64_t generation = bus->Boards()[0].generation;

    ASSERT_EQ(bus->Replug(0), 0u);
    EXPECT_NE(bus->Boards()[0].generation, generation);
    EXPECT_EQ(bus->Boards()[0].ticks, 0u) << "board time starts again";
    ASSERT_EQ(bus->AdvanceClock(200), 0u);
    ASSERT_EQ(bus->PresentMask(), 1u);
    EXPECT_EQ(Period(*bus), (std::vector<uint8_t>{250, 0})) << "the demo started afresh";
    std::string why;
    EXPECT_EQ(bus->Board(0, &why)->I2c().Targets()[0].Contents(),
              Eeprom24(Eeprom24::k24LC128, DemoC2()).Contents());
}

TEST_F(SimEepromTest, ReplugOfABoardWithoutEepromClearsItAndKeepsItsIds) {
    unsigned index = 99;
    ASSERT_EQ(Open()->Plug({0x1234, 0x5678}, &index), 0u);
    std::unique_ptr<Bus> bus = Open();
    const uint8_t bytes[] = {0x11, 0x22};
    ASSERT_EQ(bus->VendorWrite(0, fx2::REQ_RAM, 0x2000, 0, bytes), 0u);
    ASSERT_EQ(bus->Replug(0), 0u);
    std::vector<uint8_t> ram(2);
    size_t received = 0;
    ASSERT_EQ(bus->VendorRead(0, fx2::REQ_RAM, 0x2000, 0, ram, &received), 0u);
    EXPECT_EQ(ram, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(bus->Boards()[0].ids, (fx2::UsbIds{0x1234, 0x5678}));
    EXPECT_TRUE(bus->Boards()[0].cpuInReset);
    EXPECT_EQ(bus->Replug(3), uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
}

TEST_F(SimEepromTest, C0GivesTheIdsWithTheCpuInReset) {
    const quorvel::ByteString c0 = quorvel::C0Image({0x0925, 0x3881, 0x0100, 0});
    unsigned index = 99;
    ASSERT_EQ(
        Open()->Plug({}, &index,
                     {Eeprom24(Eeprom24::k24C02, std::vector<uint8_t>(c0.begin(), c0.end()))}),
        0u);
    std::unique_ptr<Bus> bus = Open(1000);
    uint32_t productId = 0;
    ASSERT_EQ(bus->ProductId(0, &productId), 0u);
    EXPECT_EQ(productId, 0x3881u);
    EXPECT_TRUE(bus->Boards()[0].cpuInReset);
}

}  // namespace
