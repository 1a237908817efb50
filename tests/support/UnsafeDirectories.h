#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test {

// A way to put something at a path that must not serve as a private directory.
struct UnsafeDirectory {
    const char* name;
    const char* reason;  // part of the refusal's text
    // False when this process may not make it (another user's directory needs root);
    // other failures are test failures.
    bool (*make)(const std::string& path);
};

void PrintTo(const UnsafeDirectory& row, std::ostream* out);

// Two of the ways, for tests that need one by name.
bool OpenToEveryone(const std::string& path);
bool OfAnotherUser(const std::string& path);

extern const std::vector<UnsafeDirectory> UnsafeDirectories;

}  // namespace quorvel::test
