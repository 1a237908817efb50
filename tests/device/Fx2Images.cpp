#include "Fx2Images.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FirmwareDownload.h"

namespace fx2test {

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Image DemoImage() {
    std::vector<quorvel::FirmwareRecord> records;
    quorvel::ConvertHexImage(ReadAll(QUORVEL_FIXTURES "/demo-firmware/demo.hex"), records);
    Image image;
    for (const quorvel::FirmwareRecord& r : records) {
        image.push_back({r.address, std::vector<uint8_t>(r.data.begin(), r.data.end())});
    }
    return image;
}

Image RawImage(const std::string& path) {
    const std::string bytes = ReadAll(path);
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

bool ImageHolds(const Image& image, const std::vector<uint8_t>& bytes) {
    return std::any_of(image.begin(), image.end(), [&](const Chunk& c) {
        return std::search(c.bytes.begin(), c.bytes.end(), bytes.begin(), bytes.end()) !=
               c.bytes.end();
    });
}

}  // namespace fx2test
