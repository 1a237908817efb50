#pragma once

#include <string>

namespace quorvel::test {

// The bytes of a file; raises when it cannot be read.
std::string FileText(const std::string& path);
// The bytes of a file under tests/fixtures.
std::string FixtureText(const std::string& relativePath);

}  // namespace quorvel::test
