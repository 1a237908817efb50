#include "HexOracle.h"

#include <fstream>
#include <stdexcept>

std::vector<uint8_t> ExpectedMainRam(const std::string& hexFile) {
    std::vector<uint8_t> ram(0x4000);
    std::ifstream in(hexFile);
    if (!in) {
        throw std::runtime_error("cannot open " + hexFile);
    }
    auto byteAt = [](const std::string& line, size_t i) {
        return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 11 || line[0] != ':' || byteAt(line, 3) != 0x00) {
            continue;
        }
        const size_t count = byteAt(line, 0);
        const size_t address = size_t{byteAt(line, 1)} << 8 | byteAt(line, 2);
        for (size_t i = 0; i < count; ++i) {
            ram.at(address + i) = byteAt(line, 4 + i);
        }
    }
    return ram;
}
