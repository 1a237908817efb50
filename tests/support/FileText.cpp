#include "FileText.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel::test {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixtureText(const std::string& relativePath) {
    return FileText(std::string(QUORVEL_FIXTURES) + "/" + relativePath);
}

}  // namespace quorvel::test
