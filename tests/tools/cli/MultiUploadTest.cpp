// UploadBoards over a library whose boards answer from several threads at once.
#include "MultiUpload.h"

#include <gtest/gtest.h>

#include "Fx2Protocol.h"
#include "RecordingLibrary.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using quorvel::test::DeviceCall;
using quorvel::test::Entry;
using quorvel::test::Of;
using Calls = std::vector<DeviceCall>;

const std::vector<quorvel::FirmwareRecord> kRecords = {{0x0000, "\x02\x00\x06"},
                                                       {0x0006, "\x80\xFE"}};

// Reset, both records, release.
Calls FullSequence(uint32_t device) {
    return {
        quorvel::test::HoldInReset(device), quorvel::test::RamWrite(device, 0x0000, "\x02\x00\x06"),
        quorvel::test::RamWrite(device, 0x0006, "\x80\xFE"), quorvel::test::ReleaseReset(device)};
}

struct FailureCase {
    const char* name;
    size_t failingWrite;  // 1: the reset, 2: the first record, 4: the release
    uint32_t code;
    size_t writesSent;  // by the failing board
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Every index holds a bare board. The reset of every board waits until
// `together` boards have asked for theirs, so an upload that goes one board
// after another never gets past the first in time.
class MultiUpload : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        lib_.SetDevices(0xFFFFFFFFu);
        for (uint32_t device = 0; device < KELVOR_MAX_DEVICES; ++device) {
            lib_.SetProductId(device, fx2::BARE_PRODUCT_ID);
        }
        lib_.OnCall([this](const DeviceCall& call) { MeetAtTheReset(call); });
    }
    void TearDown() override { EXPECT_FALSE(apart_) << "the resets did not arrive together"; }

    std::vector<quorvel::BoardUpload> Upload(const std::vector<uint32_t>& devices) {
        together_ = static_cast<unsigned>(devices.size());
        return quorvel::UploadBoards(lib_.entries(), devices, kRecords, {}, std::nullopt);
    }
    Calls Writes(uint32_t device) const { return lib_.calls(Of(Entry::VendorWrite, device)); }
    size_t Closes(uint32_t device) const {
        return lib_.calls(Of(Entry::CloseDevice, device)).size();
    }

    quorvel::test::RecordingLibrary lib_;

private:
    void MeetAtTheReset(const DeviceCall& call) {
        if (call.entry != Entry::VendorWrite) {
            return;
        }
        std::unique_lock lock(mutex_);
        if (!reset_.insert(call.device).second) {
            return;
        }
        allThere_.notify_all();
        if (!allThere_.wait_for(lock, std::chrono::seconds(5),
                                [this] { return reset_.size() >= together_; })) {
            apart_ = true;
        }
    }

    std::mutex mutex_;
    std::condition_variable allThere_;
    unsigned together_ = 0;
    std::set<uint32_t> reset_;
    bool apart_ = false;
};

TEST_F(MultiUpload, EveryBoardGetsTheWholeSequenceAtTheSameTime) {
    const std::vector<uint32_t> devices = {7, 0, 31, 4};
    const std::vector<quorvel::BoardUpload> results = Upload(devices);
    ASSERT_EQ(results.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(results[i].device, devices[i]) << "results keep the order named";
        EXPECT_EQ(results[i].outcome.code, 0u) << results[i].device;
        EXPECT_EQ(Writes(devices[i]), FullSequence(devices[i])) << devices[i];
        EXPECT_EQ(Closes(devices[i]), 1u) << devices[i];
    }
}

TEST_P(MultiUpload, OneBoardFailsAloneAndKeepsItsCode) {
    const FailureCase& c = GetParam();
    lib_.FailCall(c.failingWrite, c.code, Of(Entry::VendorWrite, 1));
    const std::vector<quorvel::BoardUpload> results = Upload({0, 1, 2});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].outcome.code, c.code);
    EXPECT_EQ(Writes(1).size(), c.writesSent);
    EXPECT_EQ(Closes(1), 1u) << "a failed board is let go too";
    for (uint32_t device : {0u, 2u}) {
        EXPECT_EQ(results[device].outcome.code, 0u);
        EXPECT_EQ(Writes(device), FullSequence(device));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiUpload,
    testing::Values(FailureCase{"BusyAtTheReset", 1, KELVOR_ERROR_BUSY, 1},
                    FailureCase{"UnpluggedMidway", 2, KELVOR_ERROR_DEVICE_NOT_CONNECTED, 2},
                    FailureCase{"StallAtTheRelease", 4, KELVOR_ERROR_GEN_FAILURE, 4}),
    testing::PrintToStringParamName());

}  // namespace
