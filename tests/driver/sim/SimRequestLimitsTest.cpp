// libkelvor-sim.so against the request limits both libraries share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "KELVOR.h"
#include "RequestLimits.h"
#include "SimServer.h"
#include "TempDirectory.h"

namespace {

class SimRequestLimitsTest : public testing::TestWithParam<RequestLimitCase> {
protected:
    void SetUp() override {
        setenv("QUORVEL_SIM_BUS", bus_.c_str(), 1);
        ASSERT_TRUE(library_.Loaded()) << library_.MissingText();
        // A fresh bus starts with a bare board at index 0.
        ASSERT_EQ(library_.Entries().GetDevices(), 1u);
    }
    void TearDown() override { library_.Entries().ClearDevices(); }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
    quorvel::TKelvorLibrary library_{QUORVEL_BIN_DIR "/libkelvor-sim.so"};
};

TEST_P(SimRequestLimitsTest, AnswersAsTheContractSays) {
    ExpectRequestLimit(library_.Entries(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Limits, SimRequestLimitsTest, testing::ValuesIn(kRequestLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
