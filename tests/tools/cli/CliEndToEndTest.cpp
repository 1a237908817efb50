// quorvel-cli and quorvel-sim as separate processes on one private bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FirmwareDownload.h"
#include "SimulatedPrograms.h"
#include "Utils.h"

namespace {

const std::string kDemoImage = QUORVEL_DEMO_HEX;

using CliEndToEnd = SimulatedPrograms;

TEST_F(CliEndToEnd, FreshBusShowsOneBareBoard) {
    const ProgramRun list = Cli({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "0: PID=8613\n");
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n");
}

TEST_F(CliEndToEnd, UploadRunsTheFirmwareAndTheRamReadsBackAsTheImage) {
    ASSERT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n")
        << "a bus made by quorvel-sim holds a bare board";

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
    EXPECT_EQ(gone.err, "no board is present\n");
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

// Input quorvel-cli refuses with a message and a status, never a crash or a hang.
struct RefusedInput {
    const char* name;
    std::function<std::vector<std::string>(const std::string& dir)> args;
    int status;
    std::string err;  // found on standard error
};

void PrintTo(const RefusedInput& c, std::ostream* os) {
    *os << c.name;
}

std::string SparseFile(const std::string& dir, off_t size) {
    const std::string path = dir + "/big.hex";
    std::ofstream(path).close();
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
}

const RefusedInput kRefusedInputs[] = {
    {"SparseSixtyFourGigabytes",
     [](const std::string& dir) {
         return std::vector<std::string>{"upload", SparseFile(dir, off_t{64} << 30)};
     },
     1, "223: "},
    {"EndlessDevice",
     [](const std::string&) {
         return std::vector<std::string>{"upload", "/dev/zero"};
     },
     1, "222: "},
    {"FifoWithoutWriter",
     [](const std::string& dir) {
         const std::string fifo = dir + "/fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return std::vector<std::string>{"upload", fifo};
     },
     1, "it is a pipe"},
    {"MissingFile",
     [](const std::string& dir) {
         return std::vector<std::string>{"upload", dir + "/none.hex"};
     },
     1, "2: "},
    {"RequestAboveFF",
     [](const std::string&) {
         return std::vector<std::string>{"write", "100", "0", "0"};
     },
     2, "REQUEST 100 is above FF"},
    {"ValueAboveFFFF",
     [](const std::string&) {
         return std::vector<std::string>{"read", "C0", "10000", "0", "1"};
     },
     2, "VALUE 10000 is above FFFF"},
    {"IndexOfAllOnes",
     [](const std::string&) {
         return std::vector<std::string>{"read", "C0", "0", "FFFFFFFF", "1"};
     },
     2, "INDEX FFFFFFFF is above FFFF"},
    {"ReadPastOneTransfer",
     [](const std::string&) {
         return std::vector<std::string>{"read", "A0", "0", "0", "4097"};
     },
     2, "'4097' is not a byte count from 0 to 4096"},
    {"ValueNotHexadecimal",
     [](const std::string&) {
         return std::vector<std::string>{"read", "B2", "ZZ", "0", "2"};
     },
     2, "VALUE 'ZZ' is not a hexadecimal number from 0000 to FFFF"},
    {"WaitNotANumber",
     [](const std::string&) {
         return std::vector<std::string>{"upload", "--wait", "nan", kDemoImage};
     },
     2, "SECONDS must be a number from 0 to 3600"},
    {"WaitTooLong",
     [](const std::string&) {
         return std::vector<std::string>{"upload", "--wait", "1e10", kDemoImage};
     },
     2, "SECONDS must be a number from 0 to 3600"},
};

class CliRefusedInput : public CliEndToEnd, public testing::WithParamInterface<RefusedInput> {};

TEST_P(CliRefusedInput, ExitsWithAMessageAndTouchesNoBoard) {
    const RefusedInput& c = GetParam();
    ASSERT_EQ(Cli({"list"}).out, "0: PID=8613\n");
    const ProgramRun run = Cli(c.args(temp_.Path()));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('$'), std::string::npos) << "no parser's inner text: " << run.err;
    EXPECT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRefusedInput, testing::ValuesIn(kRefusedInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is checked before a board is looked for.
TEST_F(CliEndToEnd, BadFileOnAnEmptyBusIsStillInvalidData) {
    ASSERT_EQ(Sim({"clear"}).status, 0);
    ASSERT_EQ(Sim({"list"}).out, "");
    const std::string file = temp_ / "bad.hex";
    std::ofstream(file, std::ios::binary) << ":0100000001FF\n:00000001FF\n";
    const ProgramRun upload = Cli({"upload", file});
    EXPECT_EQ(upload.status, 1);
    EXPECT_EQ(upload.err.rfind("13: ", 0), 0u) << upload.err;
}

struct EmptyBusCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

void PrintTo(const EmptyBusCase& c, std::ostream* os) {
    *os << c.name;
}

class CliOnAnEmptyBus : public CliEndToEnd, public testing::WithParamInterface<EmptyBusCase> {};

// Every command that finds no board to list or use says so in the words
// quorvel-sim uses; only list, which has nothing to show, succeeds.
TEST_P(CliOnAnEmptyBus, SaysNoBoardIsPresent) {
    const EmptyBusCase& c = GetParam();
    ASSERT_EQ(Sim({"clear"}).status, 0);
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("DEMO"), kDemoImage);
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "no board is present\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliOnAnEmptyBus,
    testing::Values(EmptyBusCase{"List", {"list"}, 0, ""},
                    EmptyBusCase{"LongList", {"list", "--long"}, 0, ""},
                    EmptyBusCase{"Upload", {"upload", "DEMO"}, 1, "Upload Failure\n"},
                    EmptyBusCase{
                        "UploadAndWait", {"upload", "--wait", "1", "DEMO"}, 1, "Upload Failure\n"},
                    EmptyBusCase{"UploadToAll", {"upload", "--all", "DEMO"}, 1, ""},
                    EmptyBusCase{"Read", {"read", "A0", "0", "0", "1"}, 1, ""},
                    EmptyBusCase{"Write", {"write", "A0", "1000", "0", "01"}, 1, ""},
                    EmptyBusCase{"EepromShow", {"eeprom", "show"}, 1, ""},
                    EmptyBusCase{"ReadWithJson",
                                 {"read", "--json", "A0", "0", "0", "1"},
                                 1,
                                 R"({"code":1167,"message":"no board is present","status":1,)"
                                 R"("text":"The device is not connected.","type":"error"})"
                                 "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bus directory that is not private is refused, with or without a device.
TEST_F(CliEndToEnd, UnusableBusGivesItsOwnCodeEitherWay) {
    ASSERT_EQ(::mkdir(bus_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(bus_.c_str(), 0777), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"upload", kDemoImage},
          std::vector<std::string>{"upload", "--device", "0", kDemoImage},
          std::vector<std::string>{"read", "A0", "0", "0", "1"}}) {
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("267: ", 0), 0u) << args[1] << ": " << run.err;
    }
}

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
    // Beside the bare board of the new bus.
    EXPECT_EQ(Sim({"plug", "--vid", "0925", "--pid", "3881"}).out, "1\n");
    EXPECT_EQ(Sim({"plug"}).out, "2\n");
    EXPECT_EQ(Sim({"clear"}).status, 0);
    EXPECT_EQ(Sim({"list"}).out, "");
}

}  // namespace
