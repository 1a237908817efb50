#include "Fx2Images.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FileText.h"
#include "FirmwareDownload.h"
#include "HexWriter.h"

namespace fx2test {

Image DemoImage() {
    std::vector<quorvel::FirmwareRecord> records;
    quorvel::ConvertHexImage(quorvel::test::FileText(QUORVEL_DEMO_HEX), records);
    Image image;
    for (const quorvel::FirmwareRecord& r : records) {
        image.push_back({r.address, std::vector<uint8_t>(r.data.begin(), r.data.end())});
    }
    return image;
}

Image RawImage(const std::string& path) {
    const std::string bytes = quorvel::test::FileText(path);
    return {Chunk{0, std::vector<uint8_t>(bytes.begin(), bytes.end())}};
}

std::vector<std::string> Fx2lafwImages() {
    std::vector<std::string> images;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/sigrok-firmware", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("fx2lafw-") && name.ends_with(".fw")) {
            images.push_back(entry.path().string());
        }
    }
    std::sort(images.begin(), images.end());
    return images;
}

std::vector<std::string> Fx2lafwImagesOrNone() {
    std::vector<std::string> images = Fx2lafwImages();
    return images.empty() ? std::vector<std::string>{""} : images;
}

std::string Fx2lafwRowName(const std::string& path) {
    if (path.empty()) {
        return "not_installed";
    }
    std::string name = std::filesystem::path(path).stem().string();
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

bool ImageHolds(const Image& image, const std::vector<uint8_t>& bytes) {
    return std::any_of(image.begin(), image.end(), [&](const Chunk& c) {
        return std::search(c.bytes.begin(), c.bytes.end(), bytes.begin(), bytes.end()) !=
               c.bytes.end();
    });
}

std::vector<uint8_t> DeviceDescriptorIn(const Image& image) {
    constexpr size_t kLength = 18;
    // Records may split the descriptor: look in the RAM the image fills.
    std::vector<uint8_t> ram(0x4000);
    for (const Chunk& c : image) {
        for (size_t i = 0; i < c.bytes.size() && c.address + i < ram.size(); ++i) {
            ram[c.address + i] = c.bytes[i];
        }
    }
    for (size_t i = 0; i + kLength <= ram.size(); ++i) {
        const uint8_t* d = ram.data() + i;
        if (d[0] == kLength && d[1] == 0x01 && d[2] == 0x00 && d[3] == 0x02 && d[7] == 64) {
            return {d, d + kLength};
        }
    }
    return {};
}

bool HasFx2lafwVersionRequest(const std::string& path) {
    for (const char* name :
         {"hantek-6022be", "hantek-6022bl", "sainsmart-dds120", "yixingdianzi-mdso"}) {
        if (path.find(name) != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string WriteHex(const Image& image, const std::string& path) {
    std::vector<quorvel::FirmwareRecord> records;
    for (const Chunk& c : image) {
        for (size_t at = 0; at < c.bytes.size(); at += 16) {
            const size_t n = std::min<size_t>(16, c.bytes.size() - at);
            records.push_back(
                {static_cast<uint16_t>(c.address + at),
                 quorvel::ByteString(c.bytes.begin() + at, c.bytes.begin() + at + n)});
        }
    }
    std::ofstream(path, std::ios::binary) << quorvel::test::HexImageText(records);
    return path;
}

}  // namespace fx2test
