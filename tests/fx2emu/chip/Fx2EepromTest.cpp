#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EepromImage.h"
#include "FileText.h"
#include "Fx2Board.h"
#include "Fx2Enumeration.h"
#include "Fx2Images.h"

namespace {

using fx2::Eeprom24;
using fx2::Fx2Board;
using fx2::Fx2I2c;
using fx2::TransferStatus;
using fx2::UsbIds;
namespace reg = fx2::reg;

constexpr uint64_t kMs = fx2::kTicksPerMs;
constexpr uint64_t kTimeout = 1000 * kMs;

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// --- The EEPROM alone ---

TEST(Eeprom24, PageWriteGoesInAtStopThenNaksUntilTheWriteCycleEnds) {
    Eeprom24 chip(Eeprom24::k24LC128, {});
    ASSERT_TRUE(chip.Select(false, 0));
    for (const uint8_t b : {0x12, 0x3E, 0xA1, 0xA2, 0xA3}) {  // address 123E, three bytes
        EXPECT_TRUE(chip.Write(b));
    }
    EXPECT_EQ(chip.Contents()[0x123E], 0xFF) << "nothing before STOP";
    chip.Stop(1000);
    // The counter wrapped inside the 64-byte page 1200-123F.
    EXPECT_EQ(chip.Contents()[0x123E], 0xA1);
    EXPECT_EQ(chip.Contents()[0x123F], 0xA2);
    EXPECT_EQ(chip.Contents()[0x1200], 0xA3);
    EXPECT_EQ(chip.Contents()[0x1240], 0xFF);
    EXPECT_FALSE(chip.Select(false, 1000 + Eeprom24::kWriteCycleTicks - 1));
    EXPECT_TRUE(chip.Select(true, 1000 + Eeprom24::kWriteCycleTicks));
}

TEST(Eeprom24, SequentialReadFollowsTheAddressAndWrapsAtTheEnd) {
    std::vector<uint8_t> contents(256);
    for (size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    struct Case {
        Eeprom24::Kind kind;
        std::vector<uint8_t> address;
        size_t from;
    };
    for (const Case& c : {Case{Eeprom24::k24LC128, {0x3F, 0xFE}, 0x3FFE},  // top bits ignored
                          Case{Eeprom24::k24C02, {0xFE}, 0xFE}}) {
        std::vector<uint8_t> image = contents;
        image.resize(c.kind.size, 0x77);
        std::copy(contents.begin(), contents.begin() + 2, image.end() - 2);
        Eeprom24 chip(c.kind, image);
        ASSERT_TRUE(chip.Select(false, 0));
        for (const uint8_t b : c.address) {
            ASSERT_TRUE(chip.Write(b));
        }
        ASSERT_TRUE(chip.Select(true, 0));  // repeated START: a random read
        EXPECT_EQ(chip.Read(), image[c.from]);
        EXPECT_EQ(chip.Read(), image[c.from + 1]);
        EXPECT_EQ(chip.Read(), image[0]) << "wraps to 0";
        chip.Stop(0);
        EXPECT_TRUE(chip.Select(false, 0)) << "a read starts no write cycle";
    }
}

TEST(Eeprom24, AWriteWithoutStopIsDropped) {
    Eeprom24 chip(Eeprom24::k24C02, {});
    ASSERT_TRUE(chip.Select(false, 0));
    chip.Write(0x10);
    chip.Write(0x42);
    ASSERT_TRUE(chip.Select(false, 0));
    chip.Stop(0);
    EXPECT_EQ(chip.Contents()[0x10], 0xFF);
    EXPECT_TRUE(chip.Select(false, 0));
}

TEST(Eeprom24, SavedInTheMiddleOfAPageWriteFinishesIt) {
    Eeprom24 chip(Eeprom24::k24LC128, {0xC0});
    chip.Select(false, 0);
    for (const uint8_t b : {0x00, 0x08, 0x99}) {
        chip.Write(b);
    }
    std::optional<Eeprom24> loaded = Eeprom24::Load(chip.Save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Save(), chip.Save());
    loaded->Stop(0);
    EXPECT_EQ(loaded->Contents()[0x0008], 0x99);
    EXPECT_EQ(loaded->Contents()[0], 0xC0);
    for (const std::string& bad : {std::string("eeprom 52 2 16384 64 0 0 0 x"),
                                   chip.Save().substr(0, 200), chip.Save() + "0"}) {
        EXPECT_FALSE(Eeprom24::Load(bad)) << bad.substr(0, 40);
    }
}

// --- The controller, as firmware drives it ---

struct Master {
    Fx2I2c& bus;
    uint64_t now = 0;
    bool interrupt = false;
    uint8_t Status() { return bus.Read(reg::I2CS, now, interrupt); }
    void Set(uint8_t bits) { bus.Write(reg::I2CS, bits, now, interrupt); }
    // START and an address byte; true when acknowledged.
    bool Start(uint8_t address, bool read) {
        Set(reg::I2CS_START);
        return Send(static_cast<uint8_t>(address << 1 | (read ? 1 : 0)));
    }
    bool Send(uint8_t byte) {
        interrupt = false;
        bus.Write(reg::I2DAT, byte, now, interrupt);
        EXPECT_TRUE(interrupt);
        EXPECT_TRUE(Status() & reg::I2CS_DONE);
        return (Status() & reg::I2CS_ACK) != 0;
    }
    // The chip's read: a first dummy read of I2DAT, LASTRD before the last
    // byte, STOP before reading it.
    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> out;
        bus.Read(reg::I2DAT, now, interrupt);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(Status() & reg::I2CS_DONE);
            if (i + 1 == n) {
                Set(reg::I2CS_STOP);
            } else if (i + 2 == n) {
                Set(reg::I2CS_LASTRD);
            }
            out.push_back(bus.Read(reg::I2DAT, now, interrupt));
        }
        EXPECT_FALSE(Status() & (reg::I2CS_STOP | reg::I2CS_LASTRD));
        return out;
    }
};

TEST(Fx2I2c, WritesAndReadsBothEepromsAndNaksTheBusyAndTheAbsent) {
    Fx2I2c bus({Eeprom24(Eeprom24::k24C02, {}), Eeprom24(Eeprom24::k24LC128, {})});
    Master m{bus};
    EXPECT_FALSE(m.Start(0x52, false)) << "nobody at 0x52";
    m.Set(reg::I2CS_STOP);

    ASSERT_TRUE(m.Start(0x51, false));
    for (const uint8_t b : {0x01, 0x00, 0xAB, 0xCD}) {
        EXPECT_TRUE(m.Send(b));
    }
    m.Set(reg::I2CS_STOP);
    EXPECT_FALSE(m.Status() & reg::I2CS_STOP);
    EXPECT_FALSE(m.Start(0x51, false)) << "write cycle";
    m.Set(reg::I2CS_STOP);
    EXPECT_TRUE(m.Start(0x50, false)) << "the other EEPROM is not busy";
    EXPECT_TRUE(m.Send(0x20));
    EXPECT_TRUE(m.Send(0x77));
    m.Set(reg::I2CS_STOP);

    m.now = Eeprom24::kWriteCycleTicks;
    ASSERT_TRUE(m.Start(0x51, false));
    m.Send(0x01);
    m.Send(0x00);
    ASSERT_TRUE(m.Start(0x51, true));
    EXPECT_EQ(m.Receive(3), (std::vector<uint8_t>{0xAB, 0xCD, 0xFF}));
    ASSERT_TRUE(m.Start(0x50, false));
    m.Send(0x20);
    ASSERT_TRUE(m.Start(0x50, true));
    EXPECT_EQ(m.Receive(1), (std::vector<uint8_t>{0x77}));
    EXPECT_FALSE(m.Status() & reg::I2CS_BERR);
}

// --- Boot from EEPROM ---

std::vector<uint8_t> DemoC2(uint32_t config = 0) {
    return Bytes(quorvel::C2ImageFromHex(
        quorvel::test::FileText(QUORVEL_DEMO_HEX),
        {fx2test::kDemoVendor, fx2test::kDemoProduct, 0x0001, config}, 16384));
}

// The first bytes of the demo's C2 image, as a small EEPROM holds them.
std::vector<uint8_t> DemoC2Prefix(size_t bytes) {
    std::vector<uint8_t> image = DemoC2();
    image.resize(bytes);
    return image;
}

std::vector<uint8_t> C0(uint16_t vendor, uint16_t product, uint16_t device, uint8_t config = 0) {
    return Bytes(quorvel::C0Image({vendor, product, device, config}));
}

struct BootCase {
    const char* name;
    std::vector<Eeprom24> eeproms;
    UsbIds ids;
    uint16_t device;
    bool inReset;
    bool attached;
    uint8_t idBits;
};

class Fx2Boot : public testing::TestWithParam<BootCase> {};

TEST_P(Fx2Boot, StartsAsTheBootRomReadsTheEeprom) {
    const BootCase& c = GetParam();
    Fx2Board board(UsbIds{}, c.eeproms);
    EXPECT_EQ(board.BareIds(), c.ids);
    EXPECT_EQ(board.BareDevice(), c.device);
    EXPECT_EQ(board.CpuInReset(), c.inReset);
    EXPECT_EQ(board.Usb().Attached(), c.attached);
    std::vector<uint8_t> device(18);
    if (c.attached) {
        ASSERT_EQ(board.Control({0x80, 0x06, 0x0100, 0, 18}, device, kTimeout).status,
                  TransferStatus::Done);
        EXPECT_EQ(device[8] | device[9] << 8, c.ids.vendor);
        EXPECT_EQ(device[10] | device[11] << 8, c.ids.product);
        EXPECT_EQ(device[12] | device[13] << 8, c.device);
    }
    bool interrupt = false;
    Fx2I2c i2c = board.I2c();
    EXPECT_EQ(i2c.Read(reg::I2CS, 0, interrupt) & reg::I2CS_ID, c.idBits);
}

const UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};
const std::vector<uint8_t> kHeldC2 = {0xC2, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00,
                                      0x01, 0x10, 0x00, 0x42, 0x80, 0x01, 0xE6, 0x00, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Eeproms, Fx2Boot,
    testing::Values(
        BootCase{"NoEeprom", {}, {}, 0, true, true, 0},
        BootCase{
            "Erased", {Eeprom24(Eeprom24::k24LC128, {})}, {}, 0, true, true, reg::I2CS_ID_TWO_BYTE},
        BootCase{"C0TwoByte",
                 {Eeprom24(Eeprom24::k24LC128, C0(0x0925, 0x3881, 0x0A0B))},
                 kDemoIds,
                 0x0A0B,
                 true,
                 true,
                 reg::I2CS_ID_TWO_BYTE},
        BootCase{"C0OneByte",
                 {Eeprom24(Eeprom24::k24C02, C0(0x1234, 0x5678, 1))},
                 {0x1234, 0x5678},
                 1,
                 true,
                 true,
                 reg::I2CS_ID_ONE_BYTE},
        BootCase{"OneByteEepromFirst",
                 {Eeprom24(Eeprom24::k24LC128, C0(0x0925, 0x3881, 0)),
                  Eeprom24(Eeprom24::k24C02, C0(0x1234, 0x5678, 0))},
                 {0x1234, 0x5678},
                 0,
                 true,
                 true,
                 reg::I2CS_ID_ONE_BYTE},
        BootCase{"C0Discon",
                 {Eeprom24(Eeprom24::k24LC128, C0(0x0925, 0x3881, 0, 0x40))},
                 kDemoIds,
                 0,
                 true,
                 false,
                 reg::I2CS_ID_TWO_BYTE},
        BootCase{"C2Runs",
                 {Eeprom24(Eeprom24::k24LC128, DemoC2())},
                 kDemoIds,
                 1,
                 false,
                 true,
                 reg::I2CS_ID_TWO_BYTE},
        BootCase{"C2LastRecordHoldsReset",
                 {Eeprom24(Eeprom24::k24LC128, kHeldC2)},
                 {0x1234, 0x5678},
                 0,
                 true,
                 true,
                 reg::I2CS_ID_TWO_BYTE},
        BootCase{"C2CutShort",
                 {Eeprom24(Eeprom24::k24C02, DemoC2Prefix(256))},
                 kDemoIds,
                 1,
                 true,
                 true,
                 reg::I2CS_ID_ONE_BYTE}),
    [](const auto& info) { return info.param.name; });

TEST(Fx2Boot, C2LoadsRecordsIntoRamAndTheDemoAnswers) {
    Fx2Board held(UsbIds{}, {Eeprom24(Eeprom24::k24LC128, kHeldC2)});
    EXPECT_EQ(held.Peek(0x1000), 0x42);

    Fx2Board board(UsbIds{}, {Eeprom24(Eeprom24::k24LC128, DemoC2())});
    board.Run(150 * kMs);
    ASSERT_TRUE(board.Usb().Renumerated());
    const fx2::Enumeration e = fx2::Enumerate(board, 3, kTimeout);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.ids, kDemoIds);
    std::vector<uint8_t> period(2);
    ASSERT_EQ(board.Control({0xC0, fx2test::kDemoGetPeriod, 0, 0, 2}, period, kTimeout).status,
              TransferStatus::Done);
    EXPECT_EQ(period, (std::vector<uint8_t>{250, 0}));
}

// MOV DPTR,#I2CS; MOV A,#START; MOVX; INC DPTR; address 0x51 write, 00 10, 5A;
// MOV DPTR,#I2CS; MOV A,#STOP; MOVX; MOV DPTR,#I2CS; MOVX A,@DPTR;
// MOV DPTR,#0x1000; MOVX @DPTR,A; MOV A,EXIF; INC DPTR; MOVX @DPTR,A; SJMP $.
const std::vector<uint8_t> kWritesEeprom = {
    0x90, 0xE6, 0x78, 0x74, 0x80, 0xF0, 0xA3, 0x74, 0xA2, 0xF0, 0xE4, 0xF0, 0x74,
    0x10, 0xF0, 0x74, 0x5A, 0xF0, 0x90, 0xE6, 0x78, 0x74, 0x40, 0xF0, 0x90, 0xE6,
    0x78, 0xE0, 0x90, 0x10, 0x00, 0xF0, 0xE5, 0x91, 0xA3, 0xF0, 0x80, 0xFE};

TEST(Fx2Boot, FirmwareReachesTheEepromThroughTheRegisters) {
    Fx2Board board(UsbIds{}, {Eeprom24(Eeprom24::k24LC128, {})});
    std::vector<uint8_t> hold = {fx2::CPUCS_8051RES}, program = kWritesEeprom, run = {0};
    board.Control({0x40, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1}, hold, kTimeout);
    board.Control({0x40, fx2::REQ_RAM, 0, 0, static_cast<uint16_t>(program.size())}, program,
                  kTimeout);
    board.Control({0x40, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1}, run, kTimeout);
    board.Run(kMs);
    EXPECT_EQ(board.I2c().Targets()[0].Contents()[0x0010], 0x5A);
    // I2CS after the STOP: the boot ROM's ID bits, the last byte acknowledged and done.
    EXPECT_EQ(board.Peek(0x1000), reg::I2CS_ID_TWO_BYTE | reg::I2CS_ACK | reg::I2CS_DONE);
    EXPECT_EQ(board.Peek(0x1001) & fx2::sfr::EXIF_I2CINT, fx2::sfr::EXIF_I2CINT)
        << "the I2C interrupt request";
}

TEST(Fx2Boot, StateFileKeepsTheEepromOrItsAbsence) {
    Fx2Board board(UsbIds{}, {Eeprom24(Eeprom24::k24LC128, C0(0x0925, 0x3881, 7))});
    std::string why;
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(board.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Save(), board.Save());
    EXPECT_EQ(loaded->I2c().Targets()[0].Contents(), board.I2c().Targets()[0].Contents());
    EXPECT_EQ(loaded->BareDevice(), 7);

    // A board without an EEPROM, once version 2's only kind, which never shipped.
    std::string bare = Fx2Board().Save();
    loaded = Fx2Board::Load(bare, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_TRUE(loaded->I2c().Targets().empty());
    bare.replace(bare.find("fx2-board 5"), 11, "fx2-board 2");
    EXPECT_FALSE(Fx2Board::Load(bare, &why));
    EXPECT_NE(why.find("version 2, which this version cannot read"), std::string::npos) << why;

    std::string damaged = board.Save();
    damaged.replace(damaged.find("eeproms 1"), 9, "eeproms 3");
    EXPECT_FALSE(Fx2Board::Load(damaged, &why));
    EXPECT_NE(why.find("bad number of EEPROMs"), std::string::npos) << why;
}

}  // namespace
