#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Firmware images for the board tests: the demo, Debian's fx2lafw images and
// small hand-assembled programs, as (address, bytes) chunks.
namespace fx2test {

struct Chunk {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};
using Image = std::vector<Chunk>;

// fx2fw/demo/demo.hex.
Image DemoImage();
// A raw .fw image, loaded at 0x0000.
Image RawImage(const std::string& path);
// The installed fx2lafw images (/usr/share/sigrok-firmware/fx2lafw-*.fw), sorted.
std::vector<std::string> Fx2lafwImages();
// The same as test rows: one empty path when the package is missing, which a
// test skips saying so.
std::vector<std::string> Fx2lafwImagesOrNone();
// A row's name: the image's stem ("fx2lafw_saleae_logic"), or "not_installed".
std::string Fx2lafwRowName(const std::string& path);
// True when these bytes appear in the image as they stand.
bool ImageHolds(const Image& image, const std::vector<uint8_t>& bytes);
// The first USB 2.0 device descriptor with a 64-byte endpoint 0 in the image;
// empty when there is none.
std::vector<uint8_t> DeviceDescriptorIn(const Image& image);
// The fx2lafw oscilloscope images (1D50:608E) answer only their own requests
// 0xE0-0xE6, so they stall the firmware-version request.
bool HasFx2lafwVersionRequest(const std::string& path);
// A raw image as an Intel HEX file of 16-byte records at path; returns path.
std::string WriteHex(const Image& image, const std::string& path);

// The demo's IDs and its two vendor requests.
inline constexpr uint16_t kDemoVendor = 0x0925;
inline constexpr uint16_t kDemoProduct = 0x3881;
inline constexpr uint8_t kDemoSetPeriod = 0xB1;
inline constexpr uint8_t kDemoGetPeriod = 0xB2;
// fx2lafw's firmware-version request.
inline constexpr uint8_t kFx2lafwVersion = 0xB0;

}  // namespace fx2test
