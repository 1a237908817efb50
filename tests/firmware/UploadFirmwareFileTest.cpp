#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "FirmwareDownload.h"
#include "HexImageRows.h"
#include "RecordingLibrary.h"
#include "TempDirectory.h"

namespace quorvel::test {
namespace {

using namespace std::string_literals;
using Calls = std::vector<DeviceCall>;

constexpr uint32_t kDevice = 3;

Calls ExpectedUpload(const std::vector<FirmwareRecord>& records) {
    Calls calls = {HoldInReset(kDevice)};
    for (const FirmwareRecord& r : records) {
        calls.push_back(RamWrite(kDevice, r.address, r.data));
    }
    calls.push_back(ReleaseReset(kDevice));
    calls.push_back(CloseCall(kDevice));
    return calls;
}

class UploadAcceptedTest : public testing::TestWithParam<AcceptedImage> {};

TEST_P(UploadAcceptedTest, SendsEachRecordBetweenResetAndReleaseThenCloses) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", GetParam().text);
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 0u);
    EXPECT_EQ(lib.calls(), ExpectedUpload(GetParam().records));
}

INSTANTIATE_TEST_SUITE_P(Images, UploadAcceptedTest, testing::ValuesIn(AcceptedImages()),
                         [](const auto& info) { return info.param.name; });

class UploadRejectedTest : public testing::TestWithParam<RejectedImage> {};

TEST_P(UploadRejectedTest, GivesInvalidDataWithoutAnyTraffic) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", GetParam().text);
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 13u);
    EXPECT_THAT(lib.calls(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, UploadRejectedTest, testing::ValuesIn(RejectedImages()),
                         [](const auto& info) { return info.param.name; });

// Three records: calls 1 reset, 2-4 records, 5 release, 6 close.
const char kThreeRecords[] =
    ":0120000011CE\n"
    ":0120010022BC\n"
    ":03010000C0FFEE4F\n"
    ":00000001FF\n";

struct FailureRow {
    const char* name;
    size_t failingCall;
    uint32_t code;
    uint32_t expected;
    size_t callsBeforeClose;  // calls made before the close, when there is one
    bool closes;
};

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

class UploadFailureTest : public testing::TestWithParam<FailureRow> {};

TEST_P(UploadFailureTest, StopsAtTheFirstFailedRequest) {
    const FailureRow& row = GetParam();
    RecordingLibrary lib;
    lib.FailCall(row.failingCall, row.code);
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kThreeRecords);
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), row.expected);

    const Calls full =
        ExpectedUpload({{0x2000, "\x11"}, {0x2001, "\x22"}, {0x0100, "\xC0\xFF\xEE"}});
    Calls expected(full.begin(), full.begin() + static_cast<ptrdiff_t>(row.callsBeforeClose));
    if (row.closes) {
        expected.push_back(CloseCall(kDevice));
    }
    EXPECT_EQ(lib.calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadFailureTest,
                         testing::Values(
                             // Closed even when it does not take the reset, so never held.
                             FailureRow{"ResetRefused", 1, 31, 31, 1, true},
                             FailureRow{"FirstRecordRefused", 2, 121, 121, 2, true},
                             FailureRow{"MiddleRecordRefused", 3, 1167, 1167, 3, true},
                             FailureRow{"LastRecordRefused", 4, 31, 31, 4, true},
                             FailureRow{"ReleaseRefused", 5, 1117, 1117, 5, true},
                             FailureRow{"CloseResultIgnored", 6, 5, 0, 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadFirmwareFile, RaisingRecordWriteGivesInternalErrorAndSendsNothingMore) {
    RecordingLibrary lib;
    lib.ThrowAtCall(3);
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kThreeRecords);
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 1359u);
    EXPECT_EQ(lib.calls(), (Calls{HoldInReset(kDevice), RamWrite(kDevice, 0x2000, "\x11"),
                                  RamWrite(kDevice, 0x2001, "\x22")}));
}

TEST(UploadFirmwareFile, RaisingCloseGivesInternalErrorAfterTheRelease) {
    RecordingLibrary lib;
    lib.ThrowAtCall(4);
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":0120000011CE\n:00000001FF");
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 1359u);
    EXPECT_EQ(lib.calls(), ExpectedUpload({{0x2000, "\x11"}}));
}

TEST(UploadFirmwareFile, UnreadableFileGivesItsCodeWithoutTraffic) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":00000001FF");
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, temp / "absent.hex"), 2u);
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, temp.Path()), 222u);
    {
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 32u);
        ::close(fd);
    }
    EXPECT_THAT(lib.calls(), testing::IsEmpty());
}

TEST(UploadFirmwareFile, AbsentEntriesAreNeverCalled) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", ":0120000011CE\n:00000001FF");
    {
        RecordingLibrary lib;
        lib.entries().KELVOR_CloseDevice = nullptr;
        EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 0u);
        EXPECT_EQ(lib.calls(), (Calls{HoldInReset(kDevice), RamWrite(kDevice, 0x2000, "\x11"),
                                      ReleaseReset(kDevice)}));
    }
    {
        RecordingLibrary lib;
        lib.entries().GenericVendorWrite = nullptr;
        EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, file), 127u);
        EXPECT_EQ(lib.calls(), Calls{CloseCall(kDevice)});
    }
}

// A real image built with sdcc: the loader must deliver each of its data
// records unchanged, and the descriptor the board re-enumerates with with them.
TEST(UploadFirmwareFile, DemoImageArrivesByteExact) {
    const std::string path = std::string(QUORVEL_DEMO_HEX);
    const std::string text = FileText(QUORVEL_DEMO_HEX);
    // Each data line read by its fixed fields alone: address, then the bytes
    // between the record type and the checksum.
    std::vector<FirmwareRecord> expected;
    std::string line;
    for (std::istringstream in(text); std::getline(in, line);) {
        if (line.substr(7, 2) == "00") {
            FirmwareRecord r{static_cast<uint16_t>(std::stoul(line.substr(3, 4), nullptr, 16)), ""};
            for (size_t k = 9; k + 2 < line.size(); k += 2) {
                r.data += static_cast<char>(std::stoul(line.substr(k, 2), nullptr, 16));
            }
            expected.push_back(r);
        }
    }
    ASSERT_FALSE(expected.empty());

    RecordingLibrary lib;
    EXPECT_EQ(UploadFirmwareFile(lib.entries(), kDevice, path), 0u);
    EXPECT_EQ(lib.calls(), ExpectedUpload(expected));

    std::string ram(0x4000, '\0');
    for (const FirmwareRecord& r : expected) {
        ram.replace(r.address, r.data.size(), r.data);
    }
    EXPECT_THAT(ram, testing::HasSubstr("\x12\x01\x00\x02\xFF\xFF\xFF\x40\x25\x09\x81\x38"s));
}

}  // namespace
}  // namespace quorvel::test
