#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "MemoryHive.h"
#include "SettingsHive.h"

namespace quorvel::test {

// A fresh directory, removed with its contents at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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

// Each test runs on a fresh current user's hive in memory.
class OnMemoryHive : public ::testing::Test {
protected:
    void SetUp() override {
        auto hive = std::make_unique<MemoryHive>();
        hive_ = hive.get();
        SetCurrentUserHive(std::move(hive));
    }
    void TearDown() override { SetCurrentUserHive(nullptr); }

    MemoryHive* hive_ = nullptr;
};

}  // namespace quorvel::test
