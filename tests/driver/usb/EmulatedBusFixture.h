#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Fx2Testbed.h"
#include "KELVOR.h"
#include "TempDirectory.h"

// Emulated boards on a umockdev testbed and libkelvor.so loaded through the
// binding, with a private configuration directory and no $KELVOR_DEVICES.
class EmulatedBusFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads libkelvor.so; the boards plugged before it are there at its first look.
    void LoadLibrary();
    const KelvorEntries& Lib() const { return library_->Entries(); }
    // Writes $XDG_CONFIG_HOME/kelvor/devices.
    void WriteDevicesFile(const std::string& text) const;
    // Polls GetDevices until it returns `mask` or five seconds pass; the last mask.
    uint32_t WaitForMask(uint32_t mask) const;
    uint32_t ProductIdAt(uint32_t index) const;

    usbtest::Fx2Testbed testbed_;
    std::unique_ptr<quorvel::TKelvorLibrary> library_;
    TempDirectory config_;
};
