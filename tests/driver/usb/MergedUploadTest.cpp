// quorvel-cli upload --merge / --verify as a child process on an emulated board.
#include <kelvor.h>

#include <fstream>
#include <string>
#include <vector>

#include "EmulatedBusFixture.h"
#include "HexOracle.h"
#include "HexWriter.h"
#include "RunProgram.h"
#include "TempDirectory.h"

namespace {

using quorvel::FirmwareRecord;
using quorvel::test::CountingBytes;
using quorvel::test::GapsAndOutOfOrderImage;
using usbtest::EmulatedFx2;

std::vector<FirmwareRecord> FullMainRam() {
    std::vector<FirmwareRecord> records;
    for (uint32_t address = 0; address < 0x4000; address += 16) {
        records.push_back(
            {static_cast<uint16_t>(address), CountingBytes(16, static_cast<uint8_t>(address / 7))});
    }
    return records;
}

class MergedUploadTest : public EmulatedBusFixture {
protected:
    std::string Image(const std::vector<FirmwareRecord>& records) {
        const std::string path = temp_ / "image.hex";
        std::ofstream(path, std::ios::binary) << quorvel::test::HexImageText(records);
        return path;
    }
    ProgramRun Upload(const std::vector<std::string>& options, const std::string& image) {
        std::vector<std::string> args = {"upload", "--device", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(image);
        return RunProgram("quorvel-cli", args, temp_ / "no-bus");
    }

    TempDirectory temp_;
};

struct ImageCase {
    std::string name;
    std::vector<std::string> options;
    std::vector<FirmwareRecord> records;  // none: the demo firmware
    unsigned transfers;                   // the reset and the release included
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class MergedUploadImageTest : public MergedUploadTest,
                              public testing::WithParamInterface<ImageCase> {};

TEST_P(MergedUploadImageTest, LeavesTheImageByteExactAndStartsIt) {
    const ImageCase& c = GetParam();
    EmulatedFx2& board = testbed_.Plug(1);
    const std::string image = c.records.empty() ? QUORVEL_DEMO_HEX : Image(c.records);

    const ProgramRun run = Upload(c.options, image);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Upload Success\n");
    EXPECT_EQ(board.Ram(0, 0x4000), ExpectedMainRam(image));
    EXPECT_EQ(board.Transfers(), c.transfers);
    for (const usbtest::RamWrite& w : board.RamWrites()) {
        EXPECT_TRUE(w.cpuHeld) << "write at " << w.address << " while the 8051 ran";
        EXPECT_LE(w.length, 4096u);
    }
    EXPECT_FALSE(board.CpuInReset());
}

INSTANTIATE_TEST_SUITE_P(
    Images, MergedUploadImageTest,
    testing::Values(
        // 0x2000 in two requests, 0x0000-0x007F, 0x1000, 0x0020, 0x3FF0.
        ImageCase{"GapsAndOutOfOrderMerged", {"--merge"}, GapsAndOutOfOrderImage(), 8},
        // Five ranges read back: 0x0000, 0x1000, 0x2000 twice, 0x3FF0.
        ImageCase{
            "GapsAndOutOfOrderVerified", {"--merge", "--verify"}, GapsAndOutOfOrderImage(), 13},
        ImageCase{"FullMainRamMerged", {"--merge"}, FullMainRam(), 6},
        ImageCase{"FullMainRamVerified", {"--verify", "--merge"}, FullMainRam(), 10},
        ImageCase{"FullMainRamVerifiedRecordByRecord", {"--verify"}, FullMainRam(), 1030},
        // 52 records in ten requests, read back as 0x0000-0x02B3 and 0x3C00-0x3C27.
        ImageCase{"DemoFirmware", {"--merge", "--verify"}, {}, 14}),
    [](const auto& info) { return info.param.name; });

TEST_F(MergedUploadTest, VerifyCatchesACorruptedByteAndLeavesTheCpuInReset) {
    EmulatedFx2& board = testbed_.Plug(1);
    // The reset, then the first request (0x2000, 4096 bytes) is stored damaged.
    board.InjectFault(2, usbtest::Fault::Corrupt);

    const ProgramRun run = Upload({"--merge", "--verify"}, Image(GapsAndOutOfOrderImage()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Upload Failure\n");
    EXPECT_EQ(run.err.rfind("536870913 (0x20000001): ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Verify: first difference at 2000: wrote 00, read FF\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(board.CpuInReset());
    EXPECT_FALSE(testbed_.Renumerate(board));
}

}  // namespace
