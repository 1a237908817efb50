// EEPROM jobs through the loader on simulated boards, over libkelvor-sim.so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "EepromProgramming.h"
#include "Fx2Images.h"
#include "Fx2Protocol.h"
#include "KELVOR.h"
#include "SimBus.h"
#include "SimServer.h"
#include "TempDirectory.h"

namespace {

using fx2::Eeprom24;
using quorvel::ByteString;
using quorvel::EepromOutcome;
using quorvel::EepromStage;

const fx2::UsbIds kDemoIds{fx2test::kDemoVendor, fx2test::kDemoProduct};

class SimEepromProgramming : public testing::Test {
protected:
    void SetUp() override {
        setenv("QUORVEL_SIM_BUS", bus_.c_str(), 1);
        ASSERT_EQ(Bus()->UnplugAll(), 0u);
        library_ = std::make_unique<quorvel::TKelvorLibrary>(quorvel::kSimulatedLibraryName);
        ASSERT_TRUE(library_->Loaded()) << library_->MissingText();
    }
    void TearDown() override { unsetenv("QUORVEL_SIM_BUS"); }

    std::unique_ptr<simbus::Bus> Bus() const {
        std::unique_ptr<simbus::Bus> bus;
        EXPECT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus), 0u);
        return bus;
    }
    unsigned Plug(std::vector<Eeprom24> eeproms) const {
        unsigned index = 99;
        EXPECT_EQ(Bus()->Plug({}, &index, std::move(eeproms)), 0u);
        library_->Binding().ClearDevices();
        return index;
    }
    std::vector<uint8_t> EepromOf(unsigned index) const {
        std::string why;
        std::unique_ptr<fx2::Fx2Board> board = Bus()->Board(index, &why);
        EXPECT_TRUE(board) << why;
        return board ? board->I2c().Targets().at(0).Contents() : std::vector<uint8_t>{};
    }
    // Power-cycles the board and waits for it to be back under `ids`.
    void ReplugAndWaitFor(unsigned index, fx2::UsbIds ids) const {
        ASSERT_EQ(Bus()->Replug(index), 0u);
        for (int i = 0; i < 100; ++i) {
            {
                const std::unique_ptr<simbus::Bus> bus = Bus();  // one open bus at a time
                if (bus->PresentMask() & (1u << index) && bus->Boards()[index].ids == ids) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the board did not come back under its new IDs";
    }
    ByteString DemoC2() const {
        return quorvel::C2ImageFromHexFile(QUORVEL_DEMO_HEX, quorvel::FirmwareHeader(),
                                           quorvel::kMaxEepromBytes);
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
    std::unique_ptr<quorvel::TKelvorLibrary> library_;
};

std::vector<uint8_t> Blank(size_t n) {
    return std::vector<uint8_t>(n, 0xFF);
}

TEST_F(SimEepromProgramming, TheDemoWrittenAsC2BootsAfterAPowerCycle) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, {})});
    const ByteString image = DemoC2();
    std::vector<EepromStage> stages;
    size_t lastWritten = 0;
    const EepromOutcome outcome = quorvel::WriteEepromImage(
        library_->Binding(), index, image, [&](EepromStage stage, size_t done, size_t total) {
            if (stages.empty() || stages.back() != stage) {
                stages.push_back(stage);
            }
            if (stage == EepromStage::Writing) {
                EXPECT_GT(done, lastWritten);
                EXPECT_EQ(total, image.size());
                lastWritten = done;
            }
        });
    ASSERT_EQ(outcome.code, 0u) << quorvel::EepromReason(outcome);
    EXPECT_EQ(outcome.written, image.size());
    EXPECT_EQ(stages, (std::vector<EepromStage>{EepromStage::Loading, EepromStage::Writing,
                                                EepromStage::Verifying}));
    const std::vector<uint8_t> eeprom = EepromOf(index);
    EXPECT_EQ(ByteString(eeprom.begin(), eeprom.begin() + static_cast<long>(image.size())), image);

    ReplugAndWaitFor(index, kDemoIds);
    std::vector<uint8_t> period(2);
    size_t received = 0;
    ASSERT_EQ(
        library_->Binding().VendorRead(index, {fx2test::kDemoGetPeriod, 0, 0}, period, &received),
        0u);
    EXPECT_EQ(period, (std::vector<uint8_t>{0xFA, 0x00}));
}

TEST_F(SimEepromProgramming, C0GivesTheBoardItsIdsAndEraseMakesItBareAgain) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24C02, {})});
    const ByteString c0 = quorvel::C0Image({0x1209, 0x0001, 0x0102, 0});
    const EepromOutcome written = quorvel::WriteEepromImage(library_->Binding(), index, c0);
    ASSERT_EQ(written.code, 0u) << quorvel::EepromReason(written);
    ReplugAndWaitFor(index, {0x1209, 0x0001});
    {
        std::string why;
        const std::unique_ptr<fx2::Fx2Board> board = Bus()->Board(index, &why);
        ASSERT_TRUE(board) << why;
        EXPECT_EQ(board->BareDevice(), 0x0102) << "DID as bcdDevice";
    }

    const EepromOutcome erased = quorvel::EraseEeprom(library_->Binding(), index);
    ASSERT_EQ(erased.code, 0u) << quorvel::EepromReason(erased);
    EXPECT_EQ(EepromOf(index), Blank(256));
    ReplugAndWaitFor(index, {0x04B4, 0x8613});
}

TEST_F(SimEepromProgramming, ReadsTheCountAskedForOrTheWholeEeprom) {
    std::vector<uint8_t> contents(300);
    for (size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<uint8_t>(i * 3);
    }
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, contents)});
    const EepromOutcome some = quorvel::ReadEepromBytes(library_->Binding(), index, 260);
    ASSERT_EQ(some.code, 0u) << quorvel::EepromReason(some);
    EXPECT_EQ(some.bytes, ByteString(contents.begin(), contents.begin() + 260));
    const EepromOutcome all = quorvel::ReadEepromBytes(library_->Binding(), index, std::nullopt);
    ASSERT_EQ(all.code, 0u);
    ASSERT_EQ(all.bytes.size(), 16384u);
    EXPECT_EQ(static_cast<uint8_t>(all.bytes[299]), contents[299]);
    EXPECT_EQ(static_cast<uint8_t>(all.bytes[16383]), 0xFF);
    EXPECT_EQ(quorvel::ReadEepromBytes(library_->Binding(), index, 16385).code,
              uint32_t{KELVOR_ERROR_INVALID_PARAMETER});
}

struct RefusedCase {
    const char* name;
    std::vector<Eeprom24::Kind> eeproms;
    size_t imageBytes;
    uint32_t code;
};

class SimEepromRefused : public SimEepromProgramming,
                         public testing::WithParamInterface<RefusedCase> {};

TEST_P(SimEepromRefused, NothingIsWritten) {
    const RefusedCase& c = GetParam();
    std::vector<Eeprom24> eeproms;
    for (const Eeprom24::Kind& kind : c.eeproms) {
        eeproms.emplace_back(kind, std::vector<uint8_t>{});
    }
    const unsigned index = Plug(std::move(eeproms));
    const EepromOutcome outcome =
        quorvel::WriteEepromImage(library_->Binding(), index, ByteString(c.imageBytes, 'x'));
    EXPECT_EQ(outcome.code, c.code) << quorvel::EepromReason(outcome);
    EXPECT_EQ(outcome.written, 0u);
    if (!c.eeproms.empty()) {
        EXPECT_EQ(EepromOf(index), Blank(c.eeproms.front().size));
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, SimEepromRefused,
                         testing::Values(RefusedCase{"no_eeprom", {}, 8, KELVOR_ERROR_NO_EEPROM},
                                         RefusedCase{"image_larger_than_the_24c02",
                                                     {Eeprom24::k24C02},
                                                     257,
                                                     KELVOR_ERROR_EEPROM_TOO_SMALL},
                                         RefusedCase{"image_larger_than_16_kb",
                                                     {Eeprom24::k24LC128},
                                                     16385,
                                                     KELVOR_ERROR_EEPROM_TOO_SMALL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimEepromProgramming, AnUnplugMidWriteSaysHowMuchIsKnownWritten) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, {})});
    // The first byte is blanked, then the rest goes in chunks from address 1.
    const size_t firstChunk = quorvel::kEepromWriteChunk - 1;
    const EepromOutcome outcome =
        quorvel::WriteEepromImage(library_->Binding(), index, ByteString(1000, 'z'),
                                  [&](EepromStage stage, size_t done, size_t) {
                                      if (stage == EepromStage::Writing && done == firstChunk) {
                                          Bus()->Unplug(index);
                                      }
                                  });
    EXPECT_EQ(outcome.code, uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(outcome.written, firstChunk);
    EXPECT_NE(quorvel::EepromReason(outcome).find(
                  "at EEPROM address 0100: 255 bytes of 1000 known written; the first byte is "
                  "FF, so the board boots bare."),
              std::string::npos)
        << quorvel::EepromReason(outcome);
}

TEST_F(SimEepromProgramming, AVerifyMismatchNamesTheFirstDifferingAddress) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, {})});
    const quorvel::TKelvorBinding lib = library_->Binding();
    // Another write lands between the write and its read-back.
    const EepromOutcome outcome = quorvel::WriteEepromImage(
        lib, index, ByteString(300, 'a'), [&](EepromStage stage, size_t done, size_t total) {
            if (stage == EepromStage::Writing && done == total) {
                const uint8_t other[] = {'b', 'c'};
                EXPECT_EQ(lib.VendorWrite(index, {quorvel::kLoaderEepromRequest, 0x123, 0}, other),
                          0u);
            }
        });
    EXPECT_EQ(outcome.code, uint32_t{KELVOR_ERROR_EEPROM_MISMATCH});
    EXPECT_EQ(outcome.mismatch, 0x123u);
    EXPECT_NE(quorvel::EepromReason(outcome).find("address 0123: wrote 61, read 62"),
              std::string::npos)
        << quorvel::EepromReason(outcome);
}

TEST_F(SimEepromProgramming, ABoardThatDoesNotAnswerAsTheLoaderIsRefused) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, {})});
    ASSERT_EQ(Bus()->HoldClock(), 0u);
    const quorvel::TKelvorBinding lib = library_->Binding();
    ASSERT_EQ(quorvel::LoadLoader(lib, index).code, 0u);
    // The loader never gets to run: its 8051 is held in reset again, and the
    // chip stalls the requests it would have answered.
    const uint8_t hold[] = {fx2::CPUCS_8051RES};
    ASSERT_EQ(lib.VendorWrite(index, {fx2::REQ_RAM, fx2::REG_CPUCS, 0}, hold), 0u);
    quorvel::LoaderInfo info;
    const quorvel::LoaderStep step =
        quorvel::WaitForLoader(lib, index, std::chrono::milliseconds(300), info);
    EXPECT_EQ(step.code, uint32_t{KELVOR_ERROR_NO_LOADER});
    EXPECT_NE(step.problem.find("31: "), std::string::npos) << step.problem;
}

TEST_F(SimEepromProgramming, TheBoardStaysHeldFromTheLoadToTheClose) {
    const unsigned index = Plug({Eeprom24(Eeprom24::k24LC128, {})});
    const quorvel::TKelvorBinding lib = library_->Binding();
    ASSERT_EQ(quorvel::LoadLoader(lib, index).code, 0u);
    std::unique_ptr<OtherProgramHold> other;
    EXPECT_EQ(OtherProgramHold::Take(bus_, index, &other), uint32_t{KELVOR_ERROR_BUSY})
        << "another program got in while the loader started";
    quorvel::LoaderInfo info;
    const quorvel::LoaderStep step = quorvel::WaitForLoader(lib, index, quorvel::kLoaderWait, info);
    EXPECT_EQ(step.code, 0u) << step.problem;
    EXPECT_EQ(OtherProgramHold::Take(bus_, index, &other), uint32_t{KELVOR_ERROR_BUSY});
    ASSERT_EQ(lib.CloseDevice(index), 0u);
    EXPECT_EQ(OtherProgramHold::Take(bus_, index, &other), 0u);
}

}  // namespace
