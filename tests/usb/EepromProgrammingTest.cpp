// quorvel-cli's eeprom commands through libkelvor.so on emulated boards: the
// loader runs on the board's 8051 and drives its I2C EEPROM, and the board
// boots from what was written at its next power cycle.
#include <kelvor.h>

#include <fx2/Fx2Protocol.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "EepromLoader.h"
#include "EepromProgramming.h"
#include "EmulatedBusFixture.h"
#include "Fx2Images.h"
#include "RunProgram.h"
#include "TempDirectory.h"

namespace {

using fx2::Eeprom24;
using quorvel::ByteString;
using usbtest::EmulatedFx2;
using usbtest::Fault;

const std::string kDemoHex = QUORVEL_FIXTURES "/demo-firmware/demo.hex";
constexpr fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;

ByteString DemoC2() {
    return quorvel::C2ImageFromHexFile(kDemoHex, quorvel::FirmwareHeader(),
                                       quorvel::kMaxEepromBytes);
}

// `kept` bytes of `image` from address 0, then erased bytes.
std::vector<uint8_t> EepromHolding(const ByteString& image, size_t kept, size_t size) {
    std::vector<uint8_t> bytes(size, 0xFF);
    std::copy(image.begin(), image.begin() + static_cast<long>(kept), bytes.begin());
    return bytes;
}

class EepromProgrammingTest : public EmulatedBusFixture {
protected:
    // A board on port 1 with these EEPROMs, followed while the loader re-enumerates.
    EmulatedFx2& PlugFollowed(std::vector<Eeprom24> eeproms) {
        EmulatedFx2& board = testbed_.Plug(1, {}, std::move(eeproms));
        testbed_.FollowRenumeration(board);
        return board;
    }
    ProgramRun Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"eeprom"});
        args.insert(args.begin() + 2, {"--device", "0"});
        return RunProgram("quorvel-cli", args, temp_ / "no-bus");
    }
    // Power-cycles the board, which is then no longer followed, and runs its
    // firmware until it is back under its own IDs.
    void PowerCycleAndRenumerate(EmulatedFx2& board) {
        testbed_.StopFollowing(board);
        ASSERT_TRUE(testbed_.PowerCycle(board));
        ASSERT_TRUE(testbed_.Renumerate(board));
    }

    TempDirectory temp_;
};

TEST_F(EepromProgrammingTest, TheDemoWrittenAsC2BootsAtThePowerCycle) {
    EmulatedFx2& board = PlugFollowed({Eeprom24(Eeprom24::k24LC128, {})});
    const ByteString image = DemoC2();

    const ProgramRun run = Cli({"write", "--c2", kDemoHex});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "EEPROM Success\n" + std::to_string(image.size()) +
                           " bytes written and verified, 16384-byte EEPROM at I2C address 0x51, "
                           "two-byte addresses\n");
    EXPECT_EQ(board.Eeprom(), EepromHolding(image, image.size(), Eeprom24::k24LC128.size));
    EXPECT_EQ(board.Ids(), fx2::UsbIds{}) << "the loader, until the power cycle";

    PowerCycleAndRenumerate(board);
    EXPECT_EQ(board.Ids(), kDemoIds);
    WriteDevicesFile("0925:3881\n");
    LoadLibrary();
    ASSERT_EQ(WaitForMask(0b1u), 0b1u);
    std::vector<uint8_t> period(2);
    uint32_t count = 2;
    ASSERT_EQ(Lib().GenericVendorRead(0, fx2test::kDemoGetPeriod, 0, 0, &count, period.data()),
              0u);
    EXPECT_EQ(period, (std::vector<uint8_t>{0xFA, 0x00}));
}

}  // namespace
