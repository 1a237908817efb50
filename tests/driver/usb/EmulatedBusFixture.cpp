#include "EmulatedBusFixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

void EmulatedBusFixture::SetUp() {
    ASSERT_TRUE(usbtest::Fx2Testbed::InMockEnvironment())
        << "run this program under umockdev-wrapper (ctest does)";
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    unsetenv("KELVOR_DEVICES");
}

void EmulatedBusFixture::TearDown() {
    library_.reset();
}

void EmulatedBusFixture::LoadLibrary() {
    library_ = std::make_unique<quorvel::TKelvorLibrary>(QUORVEL_BIN_DIR "/libkelvor.so");
    ASSERT_TRUE(library_->Loaded()) << library_->MissingText();
    ASSERT_EQ(library_->MissingText(), "");
}

void EmulatedBusFixture::WriteDevicesFile(const std::string& text) const {
    std::filesystem::create_directories(config_ / "kelvor");
    std::ofstream(config_ / "kelvor/devices") << text;
}

uint32_t EmulatedBusFixture::WaitForMask(uint32_t mask) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t seen = Lib().GetDevices();
    while (seen != mask && std::chrono::steady_clock::now() < deadline) {
        // The bus changes on umockdev's thread; give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = Lib().GetDevices();
    }
    return seen;
}

uint32_t EmulatedBusFixture::ProductIdAt(uint32_t index) const {
    uint32_t product = 0;
    EXPECT_EQ(Lib().QueryDeviceInfo(index, &product, nullptr, nullptr, nullptr, nullptr), 0u);
    return product;
}
