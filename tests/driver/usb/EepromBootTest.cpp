// Emulated boards that boot from their EEPROM when plugged and when power-cycled,
// through libkelvor.so.
#include <kelvor.h>

#include "Fx2Protocol.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "EepromImage.h"
#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"
#include "Fx2Images.h"
#include "HexOracle.h"
#include "TempDirectory.h"

namespace {

using fx2::Eeprom24;
using usbtest::EmulatedFx2;

const std::string kDemoHex = QUORVEL_DEMO_HEX;
constexpr fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};
// The IDs in the demo's C2 header: the chip's own device until the demo re-enumerates.
constexpr fx2::UsbIds kHeaderIds{0x1234, 0x5678};

std::vector<uint8_t> Bytes(const quorvel::ByteString& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> C0(fx2::UsbIds ids, uint16_t device, uint8_t config = 0) {
    return Bytes(quorvel::C0Image({ids.vendor, ids.product, device, config}));
}

std::string DevicesLine(fx2::UsbIds ids) {
    char line[16];
    std::snprintf(line, sizeof line, "%04x:%04x\n", ids.vendor, ids.product);
    return line;
}

uint16_t BcdDevice(const std::vector<uint8_t>& descriptor) {
    return static_cast<uint16_t>(descriptor.at(12) | descriptor.at(13) << 8);
}

class EepromBootTest : public EmulatedBusFixture {
protected:
    // A board with the demo as a C2 image on a 24LC128.
    EmulatedFx2& PlugDemoBoard() {
        const quorvel::ByteString image = quorvel::C2ImageFromHexFile(
            kDemoHex, {kHeaderIds.vendor, kHeaderIds.product, 0, 0}, Eeprom24::k24LC128.size);
        return testbed_.Plug(1, {}, {Eeprom24(Eeprom24::k24LC128, Bytes(image))});
    }
    std::vector<uint8_t> Period() const {
        std::vector<uint8_t> period(2);
        uint32_t count = 2;
        EXPECT_EQ(Lib().GenericVendorRead(0, fx2test::kDemoGetPeriod, 0, 0, &count, period.data()),
                  0u);
        EXPECT_EQ(count, 2u);
        return period;
    }

    TempDirectory temp_;
};

struct C0Case {
    const char* name;
    Eeprom24::Kind kind;
    std::vector<uint8_t> contents;
    fx2::UsbIds ids;  // what the host enumerates
    uint16_t device;  // bcdDevice
};

void PrintTo(const C0Case& c, std::ostream* os) {
    *os << c.name;
}

class EepromC0Test : public EepromBootTest, public testing::WithParamInterface<C0Case> {};

TEST_P(EepromC0Test, ListsUnderTheHeaderIdsWithTheCpuInReset) {
    const C0Case& c = GetParam();
    EmulatedFx2& board = testbed_.Plug(1, {}, {Eeprom24(c.kind, c.contents)});
    WriteDevicesFile(DevicesLine(c.ids));
    LoadLibrary();

    EXPECT_EQ(board.Ids(), c.ids);
    EXPECT_EQ(BcdDevice(board.DeviceDescriptor()), c.device);
    EXPECT_TRUE(board.CpuInReset());
    const quorvel::TKelvorBinding lib = library_->Binding();
    ASSERT_EQ(lib.Devices(), 0b1u);
    EXPECT_EQ(ProductIdAt(0), c.ids.product);
    ASSERT_TRUE(lib.Details(0));
    EXPECT_EQ(lib.Details(0)->vendorId, c.ids.vendor);
}

INSTANTIATE_TEST_SUITE_P(Eeproms, EepromC0Test,
                         testing::Values(C0Case{"TwoByteAddressed24LC128", Eeprom24::k24LC128,
                                                C0(kDemoIds, 0x0102), kDemoIds, 0x0102},
                                         C0Case{"OneByteAddressed24C02", Eeprom24::k24C02,
                                                C0(kHeaderIds, 7), kHeaderIds, 7},
                                         C0Case{"ErasedBootsBare", Eeprom24::k24LC128, {}, {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromBootTest, C2DemoRunsReEnumeratesAndAnswersItsRequests) {
    EmulatedFx2& board = PlugDemoBoard();
    EXPECT_EQ(board.Ids(), kHeaderIds) << "the chip's own device while the demo starts";
    EXPECT_FALSE(board.CpuInReset());
    ASSERT_EQ(board.StartCount(), 1u);
    EXPECT_EQ(board.Starts()[0], ExpectedMainRam(kDemoHex)) << "the boot ROM's load";

    const uint8_t oldAddress = board.Address();
    ASSERT_TRUE(testbed_.Renumerate(board));
    EXPECT_NE(board.Address(), oldAddress);
    EXPECT_EQ(board.Ids(), kDemoIds);
    WriteDevicesFile(DevicesLine(kDemoIds));
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    EXPECT_EQ(ProductIdAt(0), kDemoIds.product);

    EXPECT_EQ(Period(), (std::vector<uint8_t>{0xFA, 0x00}));
    const uint8_t second[] = {0xE8, 0x03};
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2test::kDemoSetPeriod, 0, 0, 2, second), 0u);
    EXPECT_EQ(Period(), (std::vector<uint8_t>{0xE8, 0x03}));
}

TEST_F(EepromBootTest, PowerCycleBootsTheC2DemoAfreshAtANewAddress) {
    EmulatedFx2& board = PlugDemoBoard();
    const std::vector<uint8_t> eeprom = board.Eeprom();
    ASSERT_EQ(eeprom.size(), Eeprom24::k24LC128.size);
    ASSERT_TRUE(testbed_.Renumerate(board));
    WriteDevicesFile(DevicesLine(kDemoIds));
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    const uint8_t fast[] = {10, 0};
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2test::kDemoSetPeriod, 0, 0, 2, fast), 0u);
    const uint8_t oldAddress = board.Address();

    ASSERT_TRUE(testbed_.PowerCycle(board));
    EXPECT_NE(board.Address(), oldAddress);
    EXPECT_EQ(board.Ids(), kHeaderIds) << "the chip's own device again";
    EXPECT_FALSE(board.CpuInReset());
    EXPECT_EQ(board.StartCount(), 2u);
    EXPECT_EQ(board.Eeprom(), eeprom);
    Lib().ClearDevices();
    EXPECT_EQ(WaitForMask(0u), 0u) << "1234:5678 is no board here";

    ASSERT_TRUE(testbed_.Renumerate(board));
    Lib().ClearDevices();
    ASSERT_EQ(WaitForMask(0b1u), 0b1u);
    EXPECT_EQ(Period(), (std::vector<uint8_t>{0xFA, 0x00})) << "the demo started afresh";
}

TEST_F(EepromBootTest, PowerCycleOfABoardWithoutEepromClearsItAndKeepsItsBareIds) {
    constexpr fx2::UsbIds kPlugged{0x04B4, 0x1004};
    EmulatedFx2& board = testbed_.Plug(1, kPlugged);
    WriteDevicesFile(DevicesLine(kPlugged));
    LoadLibrary();
    const uint8_t bytes[] = {0x11, 0x22};
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, 0x2000, 0, 2, bytes), 0u);
    const uint8_t run = 0;
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1, &run), 0u);
    ASSERT_FALSE(board.CpuInReset());

    ASSERT_TRUE(testbed_.PowerCycle(board));
    EXPECT_EQ(board.Ids(), kPlugged);
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_EQ(board.Ram(0x2000, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(board.Eeprom().empty());
    Lib().ClearDevices();
    ASSERT_EQ(WaitForMask(0b1u), 0b1u);
    EXPECT_EQ(ProductIdAt(0), kPlugged.product);
}

// Firmware that writes an 8-byte C0 header at address 0 of the 24LC128 (0x51)
// through I2CS and I2DAT, then takes the board off the bus (USBCS.DISCON) to
// say it is done.
fx2test::Image WritesC0Header(const std::vector<uint8_t>& header) {
    // MOV DPTR,#I2CS; MOV A,#START; MOVX; INC DPTR; MOV A,#A2 (0x51, write); MOVX;
    // CLR A; MOVX; MOVX (address 0000).
    std::vector<uint8_t> code = {0x90, 0xE6, 0x78, 0x74, 0x80, 0xF0, 0xA3,
                                 0x74, 0xA2, 0xF0, 0xE4, 0xF0, 0xF0};
    for (const uint8_t b : header) {
        code.insert(code.end(), {0x74, b, 0xF0});  // MOV A,#b; MOVX
    }
    // MOV DPTR,#I2CS; MOV A,#STOP; MOVX; MOV DPTR,#USBCS; MOVX A,@DPTR; ORL A,#DISCON;
    // MOVX @DPTR,A; SJMP $.
    code.insert(code.end(), {0x90, 0xE6, 0x78, 0x74, 0x40, 0xF0, 0x90, 0xE6, 0x80, 0xE0, 0x44, 0x08,
                             0xF0, 0x80, 0xFE});
    return {{0x0000, code}};
}

// Firmware that addresses the 24LC128 and keeps I2CS (ACK: it answered) at
// 0x1000, writes 5A to its address 3000 (starting its write cycle), then takes
// the board off the bus.
const std::vector<uint8_t> kAddressesAndWritesEeprom = {
    0x90, 0xE6, 0x78, 0x74, 0x80, 0xF0, 0xA3, 0x74, 0xA2, 0xF0,        // START, 0x51 write
    0x90, 0xE6, 0x78, 0xE0, 0x90, 0x10, 0x00, 0xF0,                    // I2CS to 0x1000
    0x90, 0xE6, 0x79, 0x74, 0x30, 0xF0, 0xE4, 0xF0, 0x74, 0x5A, 0xF0,  // 3000: 5A
    0x90, 0xE6, 0x78, 0x74, 0x40, 0xF0,                                // STOP
    0x90, 0xE6, 0x80, 0xE0, 0x44, 0x08, 0xF0, 0x80, 0xFE};             // DISCON; SJMP $

TEST_F(EepromBootTest, PowerCycleCutsTheEepromsWriteCycleShort) {
    const quorvel::ByteString image = quorvel::C2Image(
        {kHeaderIds.vendor, kHeaderIds.product, 0, 0},
        {{0x0000,
          quorvel::ByteString(kAddressesAndWritesEeprom.begin(), kAddressesAndWritesEeprom.end())}},
        Eeprom24::k24LC128.size);
    EmulatedFx2& board = testbed_.Plug(1, {}, {Eeprom24(Eeprom24::k24LC128, Bytes(image))});
    ASSERT_TRUE(testbed_.LeaveForRenumeration(board));
    EXPECT_EQ(board.Ram(0x1000, 1)[0] & fx2::reg::I2CS_ACK, fx2::reg::I2CS_ACK);
    EXPECT_EQ(board.Eeprom().at(0x3000), 0x5A);

    // The new chip's board time starts at 0, before the old write cycle's end.
    ASSERT_TRUE(testbed_.PowerCycle(board));
    ASSERT_TRUE(testbed_.LeaveForRenumeration(board));
    EXPECT_EQ(board.Ram(0x1000, 1)[0] & fx2::reg::I2CS_ACK, fx2::reg::I2CS_ACK)
        << "the EEPROM did not answer after the power cycle";
}

struct WrittenCase {
    const char* name;
    uint8_t config;
    bool enumerates;
};

void PrintTo(const WrittenCase& c, std::ostream* os) {
    *os << c.name;
}

class EepromWrittenTest : public EepromBootTest, public testing::WithParamInterface<WrittenCase> {};

TEST_P(EepromWrittenTest, PowerCycleBootsFromWhatTheFirmwareWrote) {
    const WrittenCase& c = GetParam();
    EmulatedFx2& board = testbed_.Plug(1, {}, {Eeprom24(Eeprom24::k24LC128, {})});
    WriteDevicesFile(DevicesLine(kDemoIds));
    LoadLibrary();
    ASSERT_EQ(ProductIdAt(0), fx2::BARE_PRODUCT_ID) << "an erased EEPROM boots bare";
    const std::vector<uint8_t> header = C0(kDemoIds, 0x0A0B, c.config);
    const std::string image = fx2test::WriteHex(WritesC0Header(header), temp_ / "writer.hex");
    ASSERT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, image), 0u);
    ASSERT_TRUE(testbed_.LeaveForRenumeration(board)) << "the writer did not finish";
    std::vector<uint8_t> written = header;
    written.push_back(0xFF);  // and no further
    const std::vector<uint8_t> eeprom = board.Eeprom();
    ASSERT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 9), written);

    EXPECT_EQ(testbed_.PowerCycle(board), c.enumerates);
    EXPECT_TRUE(board.CpuInReset()) << "RAM is gone, and C0 loads nothing";
    Lib().ClearDevices();
    EXPECT_EQ(WaitForMask(c.enumerates ? 0b1u : 0u), c.enumerates ? 0b1u : 0u);
    if (c.enumerates) {
        EXPECT_EQ(board.Ids(), kDemoIds);
        EXPECT_EQ(BcdDevice(board.DeviceDescriptor()), 0x0A0B);
        EXPECT_EQ(ProductIdAt(0), kDemoIds.product);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, EepromWrittenTest,
                         testing::Values(WrittenCase{"OnTheBus", 0x00, true},
                                         WrittenCase{"DisconConfigStaysOff", 0x40, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
