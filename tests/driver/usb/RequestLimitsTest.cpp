// libkelvor.so against the request limits both libraries share, on an emulated board.
#include "RequestLimits.h"

#include "EmulatedBusFixture.h"

namespace {

class UsbRequestLimitsTest : public EmulatedBusFixture,
                             public testing::WithParamInterface<RequestLimitCase> {};

TEST_P(UsbRequestLimitsTest, AnswersAsTheContractSaysAndSendsNothingItRefuses) {
    usbtest::EmulatedFx2& board = testbed_.Plug(1);
    LoadLibrary();
    ASSERT_EQ(Lib().GetDevices(), 0b1u);
    ExpectRequestLimit(Lib(), GetParam());
    if (GetParam().code == KELVOR_ERROR_INVALID_PARAMETER) {
        EXPECT_EQ(board.Transfers(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, UsbRequestLimitsTest, testing::ValuesIn(kRequestLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
