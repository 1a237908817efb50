// quorvel-cli upload --merge / --verify over a fake board's library.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "QuorvelCli.h"
#include "RecordingLibrary.h"
#include "TempDirectory.h"
#include "UploadCommand.h"
#include "Utils.h"

namespace {

using quorvel::FirmwareRecord;
using quorvel::test::CountingBytes;
using quorvel::test::Entry;
using quorvel::test::Of;
using quorvel::test::RecordingLibrary;
using quorvel::test::VendorRequests;

constexpr uint32_t kDevice = 4;

// A run of three records, one after a gap.
const std::vector<FirmwareRecord> kRecords = {{0x0100, CountingBytes(16, 0x10)},
                                              {0x0110, CountingBytes(16, 0x20)},
                                              {0x0120, CountingBytes(4, 0x30)},
                                              {0x0200, CountingBytes(2, 0x40)}};

std::string CodeLine(uint32_t code) {
    return quorvel::CodeAndText(code) + "\n";
}

struct OptionsCase {
    std::string name;
    quorvel::UploadOptions options;
    std::function<void(RecordingLibrary&)> arrange;
    int status;
    std::string out;
    std::string err;
    size_t writes;  // record writes between the reset and the release, if any
    size_t reads;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUploadOptions : public testing::TestWithParam<OptionsCase> {
protected:
    std::string File() { return temp_ / "image.hex"; }
    TempDirectory temp_;
};

TEST_P(CliUploadOptions, ReportsTheOutcome) {
    const OptionsCase& c = GetParam();
    RecordingLibrary lib;
    c.arrange(lib);
    std::ostringstream out, err;
    EXPECT_EQ(quorvel::UploadCommand(lib.entries(), {false, {kDevice}, {}}, {}, File(), kRecords,
                                     c.options, {out, err}),
              c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    const size_t resetWrites = c.status == 0 ? 2 : 1;
    EXPECT_EQ(lib.calls(Of(Entry::VendorWrite)).size(), c.writes + resetWrites);
    EXPECT_EQ(lib.calls(Of(Entry::VendorRead)).size(), c.reads);
    EXPECT_EQ(lib.CpuHeld(kDevice), c.status != 0);
}

const auto kNothing = [](RecordingLibrary&) {};
const std::string kSuccess = "Upload Success\n";
const std::string kFailure = "Upload Failure\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUploadOptions,
    testing::Values(OptionsCase{"Merge", {.merge = true}, kNothing, 0, kSuccess, "", 2, 0},
                    OptionsCase{"Verify", {.verify = true}, kNothing, 0, kSuccess, "", 4, 2},
                    OptionsCase{"MergeAndVerify", {true, true}, kNothing, 0, kSuccess, "", 2, 2},
                    OptionsCase{"DifferenceNamesItsAddress",
                                {true, true},
                                [](RecordingLibrary& lib) { lib.CorruptAt(0x0113); },
                                1,
                                kFailure,
                                "536870913 (0x20000001): The firmware read back from the board's "
                                "memory differs from the image.\n"
                                "Verify: first difference at 0113: wrote 23, read DC\n",
                                2,
                                1},
                    OptionsCase{"MissingBytesAreNamed",
                                {.verify = true},
                                [](RecordingLibrary& lib) { lib.ShortenReadsTo(0x21); },
                                1,
                                kFailure,
                                CodeLine(KELVOR_ERROR_VERIFY_MISMATCH) +
                                    "Verify: first difference at 0121: wrote 31, read nothing\n",
                                4,
                                1},
                    OptionsCase{
                        "FailedReadGivesItsCode",
                        {true, true},
                        [](RecordingLibrary& lib) { lib.FailCall(4, 121, VendorRequests()); },
                        1,
                        kFailure,
                        CodeLine(121),
                        2,
                        1}),
    [](const auto& info) { return info.param.name; });

TEST(CliUploadHelp, NamesTheNewOptions) {
    const char* args[] = {"quorvel-cli", "upload", "--help"};
    std::ostringstream out, err;
    EXPECT_EQ(quorvel::RunQuorvelCli(3, args, out, err), 0);
    EXPECT_NE(out.str().find("--merge"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("--verify"), std::string::npos) << out.str();
}

}  // namespace
