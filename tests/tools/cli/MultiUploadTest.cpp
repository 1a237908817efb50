// UploadBoards over a library whose boards answer from several threads at once.
#include "MultiUpload.h"

#include <gtest/gtest.h>

#include "Fx2Protocol.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One write as a board saw it: the address and the first byte.
struct SentWrite {
    uint32_t value;
    uint8_t first;
    bool operator==(const SentWrite&) const = default;
};

// Boards that record their writes, each failing where the test says. The reset
// of every board waits until `together` boards have asked for theirs, so an
// upload that goes one board after another never gets past the first.
struct ConcurrentBoards {
    std::mutex mutex;
    std::condition_variable allThere;
    unsigned together = 0;
    unsigned resetsAsked = 0;
    std::map<uint32_t, std::vector<SentWrite>> writes;
    std::map<uint32_t, unsigned> closes;
    // Device -> (the write number that fails, its code).
    std::map<uint32_t, std::pair<size_t, uint32_t>> failures;
};
ConcurrentBoards boards;

uint32_t Devices() {
    return 0xFFFFFFFFu;
}
uint32_t Info(uint32_t, uint32_t* productId, void*, void*, void*, void*) {
    *productId = fx2::BARE_PRODUCT_ID;
    return 0;
}
uint32_t Close(uint32_t device) {
    std::lock_guard lock(boards.mutex);
    ++boards.closes[device];
    return 0;
}
uint32_t Nothing() {
    return 0;
}
uint32_t FakeWrite(uint32_t device, uint32_t, uint32_t value, uint32_t, uint32_t count,
                   const uint8_t* data) {
    std::unique_lock lock(boards.mutex);
    std::vector<SentWrite>& seen = boards.writes[device];
    seen.push_back({value, count > 0 ? data[0] : uint8_t{0}});
    if (seen.size() == 1) {
        ++boards.resetsAsked;
        boards.allThere.notify_all();
        if (!boards.allThere.wait_for(lock, std::chrono::seconds(5),
                                      [] { return boards.resetsAsked >= boards.together; })) {
            return KELVOR_ERROR_SEM_TIMEOUT;
        }
    }
    if (const auto failure = boards.failures.find(device);
        failure != boards.failures.end() && failure->second.first == seen.size()) {
        return failure->second.second;
    }
    return 0;
}
uint32_t Read(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* count, uint8_t*) {
    *count = 0;
    return KELVOR_ERROR_GEN_FAILURE;
}

const KelvorEntries kBoards{Devices, Info, Close, Nothing, Nothing, FakeWrite, Read};

const std::vector<quorvel::FirmwareRecord> kRecords = {{0x0000, "\x02\x00\x06"},
                                                       {0x0006, "\x80\xFE"}};

// Reset, both records, release.
const std::vector<SentWrite> kFullSequence = {
    {fx2::REG_CPUCS, 1}, {0x0000, 0x02}, {0x0006, 0x80}, {fx2::REG_CPUCS, 0}};

struct FailureCase {
    const char* name;
    size_t failingWrite;  // 1: the reset, 2: the first record, 4: the release
    uint32_t code;
    size_t writesSent;  // by the failing board
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class MultiUpload : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        std::lock_guard lock(boards.mutex);
        boards.writes.clear();
        boards.closes.clear();
        boards.failures.clear();
        boards.resetsAsked = 0;
    }
};

TEST_F(MultiUpload, EveryBoardGetsTheWholeSequenceAtTheSameTime) {
    const std::vector<uint32_t> devices = {7, 0, 31, 4};
    boards.together = devices.size();
    const std::vector<quorvel::BoardUpload> results =
        quorvel::UploadBoards(kBoards, devices, kRecords, {}, std::nullopt);
    ASSERT_EQ(results.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(results[i].device, devices[i]) << "results keep the order named";
        EXPECT_EQ(results[i].outcome.code, 0u) << results[i].device;
        EXPECT_EQ(boards.writes[devices[i]], kFullSequence) << devices[i];
        EXPECT_EQ(boards.closes[devices[i]], 1u) << devices[i];
    }
}

TEST_P(MultiUpload, OneBoardFailsAloneAndKeepsItsCode) {
    const FailureCase& c = GetParam();
    const std::vector<uint32_t> devices = {0, 1, 2};
    boards.together = devices.size();
    boards.failures[1] = {c.failingWrite, c.code};
    const std::vector<quorvel::BoardUpload> results =
        quorvel::UploadBoards(kBoards, devices, kRecords, {}, std::nullopt);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].outcome.code, c.code);
    EXPECT_EQ(boards.writes[1].size(), c.writesSent);
    EXPECT_EQ(boards.closes[1], 1u) << "a failed board is let go too";
    for (uint32_t device : {0u, 2u}) {
        EXPECT_EQ(results[device].outcome.code, 0u);
        EXPECT_EQ(boards.writes[device], kFullSequence);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiUpload,
    testing::Values(FailureCase{"BusyAtTheReset", 1, KELVOR_ERROR_BUSY, 1},
                    FailureCase{"UnpluggedMidway", 2, KELVOR_ERROR_DEVICE_NOT_CONNECTED, 2},
                    FailureCase{"StallAtTheRelease", 4, KELVOR_ERROR_GEN_FAILURE, 4}),
    testing::PrintToStringParamName());

}  // namespace
