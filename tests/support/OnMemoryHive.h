#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "MemoryHive.h"
#include "SettingsHive.h"

namespace quorvel::test {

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
