// quorvel-cli and quorvel-sim as separate processes on one private bus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "Utils.h"

namespace {

const std::string kDemoImage = QUORVEL_FIXTURES "/demo-firmware/demo.hex";

class CliEndToEnd : public testing::Test {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    ProgramRun Sim(const std::vector<std::string>& args) {
        return RunProgram("quorvel-sim", args, bus_);
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
};

TEST_F(CliEndToEnd, FreshBusShowsOneBareBoard) {
    const ProgramRun list = Cli({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "0: PID=8613\n");
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n");
}

TEST_F(CliEndToEnd, UploadRunsTheFirmwareAndTheRamReadsBackAsTheImage) {
    ASSERT_EQ(Sim({"list"}).out, "") << "a bus made by quorvel-sim starts empty";
    const ProgramRun plug = Sim({"plug"});
    ASSERT_EQ(plug.status, 0) << plug.err;
    EXPECT_EQ(plug.out, "0\n");

    const ProgramRun upload = Cli({"upload", "--wait", "20", kDemoImage});
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(upload.out, "Upload Success\n0: PID=3881\n");
    EXPECT_EQ(Cli({"list"}).out, "0: PID=3881\n");
    EXPECT_EQ(Sim({"list"}).out, "0: VID=0925 PID=3881 CPU=running\n");

    std::vector<quorvel::FirmwareRecord> records;
    ASSERT_TRUE(quorvel::ConvertHexImage(quorvel::ReadWholeFile(kDemoImage), records));
    ASSERT_FALSE(records.empty());
    std::string ram(0x4000, '\0');
    for (const quorvel::FirmwareRecord& record : records) {
        ram.replace(record.address, record.data.size(), record.data);
        const ProgramRun read = Cli({"read", "--device", "0", "A0", quorvel::Hex(record.address, 4),
                                     "0000", std::to_string(record.data.size())});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out,
                  std::string(quorvel::TrimBlanks(quorvel::BytesToHexDump(record.data))) + "\n")
            << "record at " << quorvel::Hex(record.address, 4);
    }
    const ProgramRun first = Cli({"read", "--device", "0", "A0", "0000", "0000", "16"});
    EXPECT_EQ(first.out,
              std::string(quorvel::TrimBlanks(quorvel::BytesToHexDump(ram.substr(0, 16)))) + "\n");

    EXPECT_EQ(Sim({"unplug", "0"}).status, 0);
    EXPECT_EQ(Cli({"list"}).out, "");
    const ProgramRun gone = Cli({"read", "A0", "0000", "0000", "1"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err.rfind("1167: ", 0), 0u) << gone.err;
}

TEST_F(CliEndToEnd, WriteFromOneProgramIsReadByAnother) {
    ASSERT_EQ(Cli({"write", "A0", "1000", "0", "01", "02,03"}).status, 0);
    const ProgramRun read = Cli({"read", "A0", "0FFF", "0", "5"});
    EXPECT_EQ(read.out, "00 01 02 03 00\n");
    const ProgramRun stalled = Cli({"write", "40", "0", "0"});
    EXPECT_EQ(stalled.status, 1);
    EXPECT_EQ(stalled.err.rfind("31: ", 0), 0u) << stalled.err;
}

struct BadFile {
    const char* name;
    std::string text;
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class CliBadFiles : public CliEndToEnd, public testing::WithParamInterface<BadFile> {};

TEST_P(CliBadFiles, AreRefusedWithCode13AndTheBoardIsLeftAlone) {
    ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
    const std::string file = temp_ / "bad.hex";
    std::ofstream(file, std::ios::binary) << GetParam().text;
    const ProgramRun upload = Cli({"upload", file});
    EXPECT_EQ(upload.status, 1);
    EXPECT_EQ(upload.out, "Upload Failure\n");
    EXPECT_EQ(upload.err.rfind("13: ", 0), 0u) << upload.err;
    EXPECT_NE(upload.err.find(file + ":"), std::string::npos) << upload.err;
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBadFiles,
                         testing::Values(BadFile{"NotHex", ":10000000ZZ\n:00000001FF\n"},
                                         BadFile{"OddDataDigits", ":0100000001F\n:00000001FF\n"},
                                         BadFile{"BlankLineBetweenRecords",
                                                 ":0100000001FE\n\n:00000001FF\n"},
                                         BadFile{"NoColon", "0100000001FE\n:00000001FF\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEndToEnd, SimToolRefusesBadInput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"unplug nobody", {"unplug", "4"}, 1},
        {"index past the mask", {"unplug", "32"}, 2},
        {"vendor ID too wide", {"plug", "--vid", "10000"}, 2},
        {"no command", {}, 2},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Sim(c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_NE(run.err, "") << c.name;
    }
    EXPECT_EQ(Sim({"plug", "--vid", "0925", "--pid", "3881"}).out, "0\n");
    EXPECT_EQ(Sim({"plug"}).out, "1\n");
    EXPECT_EQ(Sim({"clear"}).status, 0);
    EXPECT_EQ(Sim({"list"}).out, "");
}

}  // namespace
