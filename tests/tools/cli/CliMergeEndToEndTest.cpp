// quorvel-cli upload --merge --verify as a separate process on a private simulated bus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "RunProgram.h"
#include "SimServer.h"
#include "TempDirectory.h"
#include "Utils.h"

namespace {

using quorvel::FirmwareRecord;
using quorvel::test::CountingBytes;

class CliMergeEndToEnd : public testing::Test {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    // What `read` prints for the bytes.
    static std::string Dump(const std::string& bytes) {
        return std::string(quorvel::TrimBlanks(quorvel::BytesToHexDump(bytes))) + "\n";
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

// The gapped, out-of-order image with scratch RAM as well.
std::vector<FirmwareRecord> MixedImage() {
    std::vector<FirmwareRecord> records = quorvel::test::GapsAndOutOfOrderImage();
    records.push_back({0xE000, CountingBytes(32, 0xC0)});
    return records;
}

TEST_F(CliMergeEndToEnd, MergedVerifiedUploadLeavesTheImageInRam) {
    const std::vector<FirmwareRecord> records = MixedImage();
    const std::string file = temp_ / "mixed.hex";
    std::ofstream(file, std::ios::binary) << quorvel::test::HexImageText(records);
    std::string main(0x4000, '\0'), scratch(0x200, '\0');
    for (const FirmwareRecord& r : records) {
        std::string& ram = r.address < 0x4000 ? main : scratch;
        ram.replace(r.address < 0x4000 ? r.address : r.address - 0xE000, r.data.size(), r.data);
    }
    ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
    // The image is no program: with board time held it never runs over its own RAM.
    ASSERT_EQ(RunProgram("quorvel-sim", {"clock", "hold"}, bus_).status, 0);

    // No --wait: the image never takes the board off the bus, so a wait would only
    // run out its time; the board stays the bare chip.
    const ProgramRun upload = Cli({"upload", "--merge", "--verify", file});
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(upload.out, "Upload Success\n");
    EXPECT_EQ(upload.err, "");
    EXPECT_EQ(Cli({"list"}).out, "0: PID=8613\n");

    // One request carries at most 4096 bytes.
    for (size_t at = 0; at < main.size(); at += 0x1000) {
        const ProgramRun readMain = Cli({"read", "--device", "0", "A0",
                                         quorvel::Hex(static_cast<uint32_t>(at), 4), "0", "4096"});
        ASSERT_EQ(readMain.status, 0) << readMain.err;
        EXPECT_EQ(readMain.out, Dump(main.substr(at, 0x1000))) << at;
    }
    const ProgramRun readScratch = Cli({"read", "--device", "0", "A0", "E000", "0", "512"});
    ASSERT_EQ(readScratch.status, 0) << readScratch.err;
    EXPECT_EQ(readScratch.out, Dump(scratch));
}

TEST_F(CliMergeEndToEnd, DemoFirmwareStartsAfterAMergedVerifiedUpload) {
    const ProgramRun upload =
        Cli({"upload", "--merge", "--verify", "--wait", "20", QUORVEL_DEMO_HEX});
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(upload.out, "Upload Success\n0: PID=3881\n");
}

}  // namespace
