#pragma once

#include <optional>
#include <string>

namespace quorvel::test {

// Sets (or with nullptr unsets) an environment variable for its scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvel::test
