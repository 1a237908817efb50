#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "HexImageRows.h"
#include "HexWriter.h"
#include "RecordingLibrary.h"
#include "TempDirectory.h"
#include "Utils.h"

namespace quorvel::test {
namespace {

using Calls = std::vector<DeviceCall>;

constexpr uint32_t kDevice = 2;

// Three records back to back, one after a gap, then one that goes back and
// overwrites the first two bytes.
const FirmwareRecord kA{0x0000, CountingBytes(16, 0x10)};
const FirmwareRecord kB{0x0010, CountingBytes(16, 0x20)};
const FirmwareRecord kC{0x0020, CountingBytes(4, 0x30)};
const FirmwareRecord kD{0x0030, CountingBytes(2, 0x40)};
const FirmwareRecord kE{0x0000, CountingBytes(2, 0x50)};
const std::string kImage = HexImageText({kA, kB, kC, kD, kE});

DeviceCall Write(const FirmwareRecord& r) {
    return RamWrite(kDevice, r.address, r.data);
}

const Calls kEachRecord = {Write(kA), Write(kB), Write(kC), Write(kD), Write(kE)};
const Calls kMerged = {RamWrite(kDevice, 0x0000, kA.data + kB.data + kC.data), Write(kD),
                       Write(kE)};
const Calls kReadBack = {RamRead(kDevice, 0x0000, 36), RamRead(kDevice, 0x0030, 2)};

Calls Sequence(std::initializer_list<Calls> parts) {
    Calls calls = {HoldInReset(kDevice)};
    for (const Calls& part : parts) {
        calls.insert(calls.end(), part.begin(), part.end());
    }
    return calls;
}

struct OptionsCase {
    std::string name;
    UploadOptions options;
    Calls calls;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(UploadOptionsTest, SendsTheImageThenReleasesAndCloses) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kImage);
    EXPECT_EQ(UploadFirmware(lib.entries(), kDevice, file, GetParam().options).code, 0u);
    EXPECT_EQ(lib.calls(), GetParam().calls);
    EXPECT_FALSE(lib.CpuHeld(kDevice));
    const ByteString expected = kE.data + kA.data.substr(2) + kB.data + kC.data;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lib.Peek(kDevice, static_cast<uint16_t>(i)), static_cast<uint8_t>(expected[i]))
            << i;
    }
}

const DeviceCall kRelease = ReleaseReset(kDevice);
const DeviceCall kClose = CloseCall(kDevice);

INSTANTIATE_TEST_SUITE_P(
    Options, UploadOptionsTest,
    testing::Values(OptionsCase{"None", {}, Sequence({kEachRecord, {kRelease, kClose}})},
                    OptionsCase{"Merge", {.merge = true}, Sequence({kMerged, {kRelease, kClose}})},
                    OptionsCase{"Verify",
                                {.verify = true},
                                Sequence({kEachRecord, kReadBack, {kRelease, kClose}})},
                    OptionsCase{"MergeAndVerify",
                                {.merge = true, .verify = true},
                                Sequence({kMerged, kReadBack, {kRelease, kClose}})}),
    [](const auto& info) { return info.param.name; });

// Without options the variant is the download itself.
class UploadOptionsAcceptedTest : public testing::TestWithParam<AcceptedImage> {};

TEST_P(UploadOptionsAcceptedTest, WithoutOptionsSendsOneRequestPerRecord) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", GetParam().text);
    EXPECT_EQ(UploadFirmware(lib.entries(), kDevice, file, {}).code, 0u);
    Calls expected = {HoldInReset(kDevice)};
    for (const FirmwareRecord& r : GetParam().records) {
        expected.push_back(Write(r));
    }
    expected.insert(expected.end(), {kRelease, kClose});
    EXPECT_EQ(lib.calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Images, UploadOptionsAcceptedTest, testing::ValuesIn(AcceptedImages()),
                         [](const auto& info) { return info.param.name; });

class UploadOptionsRejectedTest : public testing::TestWithParam<RejectedImage> {};

TEST_P(UploadOptionsRejectedTest, GivesInvalidDataWithoutAnyTraffic) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", GetParam().text);
    const UploadOutcome outcome =
        UploadFirmware(lib.entries(), kDevice, file, {.merge = true, .verify = true});
    EXPECT_EQ(outcome.code, 13u);
    EXPECT_TRUE(outcome.hexProblem.has_value());
    EXPECT_THAT(lib.calls(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, UploadOptionsRejectedTest, testing::ValuesIn(RejectedImages()),
                         [](const auto& info) { return info.param.name; });

struct ExpectedMismatch {
    uint16_t address;
    uint8_t expected;
    std::optional<uint8_t> actual;
};

// Merge and verify: calls 1 reset, 2-4 requests, 5-6 reads, 7 release, 8 close.
struct FailureCase {
    std::string name;
    std::function<void(RecordingLibrary&)> arrange;
    uint32_t code;
    size_t callsBeforeClose;
    bool closes;
    std::optional<ExpectedMismatch> mismatch;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UploadOptionsFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(UploadOptionsFailureTest, StopsWithoutStartingTheImage) {
    const FailureCase& c = GetParam();
    RecordingLibrary lib;
    c.arrange(lib);
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kImage);
    const UploadOutcome outcome =
        UploadFirmware(lib.entries(), kDevice, file, {.merge = true, .verify = true});
    EXPECT_EQ(outcome.code, c.code);

    const Calls full = Sequence({kMerged, kReadBack, {kRelease, kClose}});
    Calls expected(full.begin(), full.begin() + static_cast<ptrdiff_t>(c.callsBeforeClose));
    if (c.closes) {
        expected.push_back(kClose);
    }
    EXPECT_EQ(lib.calls(), expected);
    EXPECT_EQ(lib.CpuHeld(kDevice), c.code != 0);
    ASSERT_EQ(outcome.mismatch.has_value(), c.mismatch.has_value());
    if (c.mismatch) {
        EXPECT_EQ(outcome.mismatch->address, c.mismatch->address);
        EXPECT_EQ(outcome.mismatch->expected, c.mismatch->expected);
        EXPECT_EQ(outcome.mismatch->actual, c.mismatch->actual);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadOptionsFailureTest,
    testing::Values(
        FailureCase{"RequestRefused", [](auto& lib) { lib.FailCall(3, 31); }, 31, 3, true, {}},
        FailureCase{"FirstReadFails", [](auto& lib) { lib.FailCall(5, 121); }, 121, 5, true, {}},
        FailureCase{"LastReadFails", [](auto& lib) { lib.FailCall(6, 1167); }, 1167, 6, true, {}},
        FailureCase{"ReleaseRefused", [](auto& lib) { lib.FailCall(7, 1117); }, 1117, 7, true, {}},
        FailureCase{"CloseResultIgnored", [](auto& lib) { lib.FailCall(8, 5); }, 0, 7, true, {}},
        FailureCase{"ReadRaises", [](auto& lib) { lib.ThrowAtCall(5); }, 1359, 5, false, {}},
        FailureCase{"CorruptByte", [](auto& lib) { lib.CorruptAt(0x0023); },
                    KELVOR_ERROR_VERIFY_MISMATCH, 5, true, ExpectedMismatch{0x0023, 0x33, 0xCC}},
        FailureCase{"CorruptByteLaterOverwritten", [](auto& lib) { lib.CorruptAt(0x0001); },
                    KELVOR_ERROR_VERIFY_MISMATCH, 5, true, ExpectedMismatch{0x0001, 0x51, 0xAE}},
        FailureCase{"CorruptByteInTheSecondRange", [](auto& lib) { lib.CorruptAt(0x0031); },
                    KELVOR_ERROR_VERIFY_MISMATCH, 6, true, ExpectedMismatch{0x0031, 0x41, 0xBE}},
        FailureCase{"ShortRead", [](auto& lib) { lib.ShortenReadsTo(20); },
                    KELVOR_ERROR_VERIFY_MISMATCH, 5, true,
                    ExpectedMismatch{0x0014, 0x24, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

TEST(UploadOptions, VerifyWithoutTheReadEntryNeverStartsTheImage) {
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kImage);
    RecordingLibrary lib;
    lib.entries().GenericVendorRead = nullptr;
    EXPECT_EQ(UploadFirmware(lib.entries(), kDevice, file, {.verify = true}).code, 127u);
    EXPECT_EQ(lib.calls(), Sequence({kEachRecord, {kClose}}));
    EXPECT_TRUE(lib.CpuHeld(kDevice));
}

TEST(UploadOptions, UnreadableFileGivesItsOwnCodeWithoutTraffic) {
    RecordingLibrary lib;
    const TempDirectory temp;
    const std::string file = temp.Write("image.hex", kImage);
    const UploadOutcome outcome = UploadFirmware(lib.entries(), kDevice, temp / "absent.hex",
                                                 {.merge = true, .verify = true});
    EXPECT_EQ(outcome.code, 2u);
    EXPECT_THAT(outcome.fileError, testing::HasSubstr("absent.hex"));
    EXPECT_THAT(lib.calls(), testing::IsEmpty());
}

TEST(UploadOptions, MismatchCodeHasATextOfItsOwn) {
    const std::string text = SystemErrorText(KELVOR_ERROR_VERIFY_MISMATCH);
    EXPECT_THAT(text,
                testing::Not(testing::HasSubstr(std::to_string(KELVOR_ERROR_VERIFY_MISMATCH))));
    EXPECT_THAT(text, testing::EndsWith("\n"));
}

}  // namespace
}  // namespace quorvel::test
