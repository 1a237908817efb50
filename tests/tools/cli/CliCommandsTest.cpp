#include "ListCommand.h"
#include "ReadCommand.h"
#include "RequestArguments.h"
#include "UploadCommand.h"
#include "WriteCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingLibrary.h"
#include "TempDirectory.h"
#include "Utils.h"

namespace {

using quorvel::test::Entry;
using quorvel::test::Of;
using quorvel::test::VendorReadCall;
using quorvel::test::VendorWriteCall;
using Calls = std::vector<quorvel::test::DeviceCall>;

std::string CodeLine(uint32_t code) {
    return std::to_string(code) + ": " +
           std::string(quorvel::TrimBlanks(quorvel::SystemErrorText(code))) + "\n";
}

class CliCommands : public testing::Test {
protected:
    // What quorvel-cli does: the typed input is read first, an input error exits 2.
    template <typename Read, typename Run>
    int Typed(Read read, Run run) {
        try {
            return run(read());
        } catch (const quorvel::Error& e) {
            err_ << e.what() << '\n';
            return 2;
        }
    }
    int Upload(std::optional<uint32_t> device, std::optional<double> wait,
               const std::string& file) {
        std::vector<quorvel::FirmwareRecord> records;
        const quorvel::UploadOutcome loaded = quorvel::LoadFirmwareImage(file, records);
        if (loaded.code != 0) {
            return quorvel::ReportUploadFailure(loaded, file, output_);
        }
        return quorvel::UploadCommand(lib_.entries(), Named(device), wait, file, records, {},
                                      output_);
    }

    static quorvel::BoardChoice Named(std::optional<uint32_t> device) {
        return device ? quorvel::BoardChoice{false, {*device}, {}} : quorvel::BoardChoice{};
    }

    quorvel::test::RecordingLibrary lib_;
    std::ostringstream out_, err_;
    quorvel::CliOutput output_{out_, err_};
};

TEST_F(CliCommands, ListShowsPresentBoardsLowestFirst) {
    lib_.SetDevices((1u << 0) | (1u << 5) | (1u << 31));
    lib_.SetProductId(0, 0x8613);
    lib_.SetProductId(5, 0xF3C);
    lib_.SetProductId(31, 0x12345);
    EXPECT_EQ(quorvel::ListCommand(lib_.entries(), false, output_), 0);
    EXPECT_EQ(out_.str(), "0: PID=8613\n5: PID=0F3C\n31: PID=12345\n");
}

TEST_F(CliCommands, ListFailsWhenTheLibraryCannotRefreshItsDevices) {
    lib_.SetDevices(1);
    lib_.Answer(Of(Entry::ReloadDeviceLinks), KELVOR_ERROR_BAD_BUS_DIRECTORY);
    EXPECT_EQ(quorvel::ListCommand(lib_.entries(), false, output_), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), CodeLine(KELVOR_ERROR_BAD_BUS_DIRECTORY));
}

TEST_F(CliCommands, ListOfAnEmptyBusPrintsNothingAndSaysSo) {
    EXPECT_EQ(quorvel::ListCommand(lib_.entries(), false, output_), 0);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "no board is present\n");
}

struct WriteCase {
    const char* name;
    uint32_t mask;
    std::optional<uint32_t> device;
    std::string request, value, index;
    std::vector<std::string> data;
    uint32_t writeResult;
    int status;
    Calls sent;
    std::string err;  // prefix of standard error
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class CliWrite : public CliCommands, public testing::WithParamInterface<WriteCase> {};

TEST_P(CliWrite, SendsOneRequestOrSaysWhyNot) {
    const WriteCase& c = GetParam();
    lib_.SetDevices(c.mask);
    lib_.Answer(Of(Entry::VendorWrite), c.writeResult);
    EXPECT_EQ(Typed(
                  [&] {
                      return quorvel::ReadWriteArguments({c.request, c.value, c.index}, c.data);
                  },
                  [&](const auto& write) {
                      return quorvel::WriteCommand(lib_.entries(), Named(c.device), write, output_);
                  }),
              c.status);
    EXPECT_EQ(lib_.calls(Of(Entry::VendorWrite)), c.sent);
    EXPECT_EQ(err_.str().substr(0, c.err.size()), c.err) << err_.str();
    EXPECT_EQ(err_.str().empty(), c.err.empty()) << err_.str();
    EXPECT_EQ(out_.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWrite,
    testing::Values(
        WriteCase{"LowestPresentDeviceByDefault",
                  0b1100,
                  {},
                  "40",
                  "1234",
                  "0002",
                  {"01"},
                  0,
                  0,
                  {VendorWriteCall(2, 0x40, 0x1234, 2, "\x01")},
                  ""},
        WriteCase{"ChosenDevice",
                  0b1,
                  7,
                  "a0",
                  "e600",
                  "0",
                  {"1"},
                  0,
                  0,
                  {VendorWriteCall(7, 0xA0, 0xE600, 0, "\x01")},
                  ""},
        WriteCase{"DataJoinedFromAllArguments",
                  0b1,
                  {},
                  "B2",
                  "0",
                  "0",
                  {"01,02", "fF"},
                  0,
                  0,
                  {VendorWriteCall(0, 0xB2, 0, 0, "\x01\x02\xFF")},
                  ""},
        WriteCase{"NoDataIsAZeroCountRequest",
                  0b1,
                  {},
                  "B2",
                  "0",
                  "0",
                  {},
                  0,
                  0,
                  {VendorWriteCall(0, 0xB2, 0, 0, "")},
                  ""},
        // Input that does not parse is named with its field and range, in the order typed.
        WriteCase{"BadDataIsAnInputError",
                  0b1,
                  {},
                  "B2",
                  "0",
                  "0",
                  {"01", "zz"},
                  0,
                  2,
                  {},
                  "DATA 'zz' is not a hexadecimal byte from 00 to FF\n"},
        WriteCase{"DataByteAboveFF",
                  0b1,
                  {},
                  "B2",
                  "0",
                  "0",
                  {"100"},
                  0,
                  2,
                  {},
                  "DATA '100' is not a hexadecimal byte from 00 to FF\n"},
        WriteCase{"BadRequestIsAnInputError",
                  0b1,
                  {},
                  "G0",
                  "0",
                  "0",
                  {},
                  0,
                  2,
                  {},
                  "REQUEST 'G0' is not a hexadecimal number from 00 to FF\n"},
        WriteCase{"ValueNotHexadecimal",
                  0b1,
                  {},
                  "B2",
                  "ZZ",
                  "0",
                  {},
                  0,
                  2,
                  {},
                  "VALUE 'ZZ' is not a hexadecimal number from 0000 to FFFF\n"},
        WriteCase{"IndexWithASign",
                  0b1,
                  {},
                  "B2",
                  "0",
                  "-1",
                  {},
                  0,
                  2,
                  {},
                  "INDEX '-1' is not a hexadecimal number from 0000 to FFFF\n"},
        WriteCase{"EmptyValue",
                  0b1,
                  {},
                  "B2",
                  "",
                  "0",
                  {},
                  0,
                  2,
                  {},
                  "VALUE '' is not a hexadecimal number from 0000 to FFFF\n"},
        WriteCase{"FirstBadFieldAsTyped",
                  0b1,
                  {},
                  "100",
                  "ZZ",
                  "0",
                  {"zz"},
                  0,
                  2,
                  {},
                  "REQUEST 100 is above FF\n"},
        WriteCase{"ValuePastThirtyTwoBits",
                  0b1,
                  {},
                  "B2",
                  "000123456789",
                  "0",
                  {},
                  0,
                  2,
                  {},
                  "VALUE 123456789 is above FFFF\n"},
        WriteCase{"DeviceFailureGivesCodeAndText",
                  0b1,
                  {},
                  "40",
                  "0",
                  "0",
                  {"01"},
                  31,
                  1,
                  {VendorWriteCall(0, 0x40, 0, 0, "\x01")},
                  CodeLine(31)},
        WriteCase{"NoDevicePresent", 0, {}, "40", "0", "0", {}, 0, 1, {}, "no board is present\n"},
        // Fields and sizes past the library's limits never reach it.
        WriteCase{
            "RequestAboveFF", 0b1, {}, "100", "0", "0", {}, 0, 2, {}, "REQUEST 100 is above FF"},
        WriteCase{"ValueAboveFFFF",
                  0b1,
                  {},
                  "40",
                  "10000",
                  "0",
                  {},
                  0,
                  2,
                  {},
                  "VALUE 10000 is above FFFF"},
        WriteCase{"IndexOfAllOnes",
                  0b1,
                  {},
                  "40",
                  "0",
                  "FFFFFFFF",
                  {},
                  0,
                  2,
                  {},
                  "INDEX FFFFFFFF is above FFFF"},
        WriteCase{"MoreDataThanOneRequest",
                  0b1,
                  {},
                  "40",
                  "0",
                  "0",
                  std::vector<std::string>(4097, "00"),
                  0,
                  2,
                  {},
                  "4097 bytes are more than the 4096"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    std::string count;
    std::string reply;
    uint32_t readResult;
    int status;
    size_t asked;  // the buffer size the library was given
    std::string out;
    std::string err;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class CliRead : public CliCommands, public testing::WithParamInterface<ReadCase> {};

TEST_P(CliRead, PrintsTheReceivedBytes) {
    const ReadCase& c = GetParam();
    lib_.SetDevices(0b10);
    lib_.SetReply(c.reply);
    lib_.Answer(Of(Entry::VendorRead), c.readResult);
    EXPECT_EQ(Typed(
                  [&] {
                      return quorvel::ReadReadArguments({"A0", "E600", "0"}, c.count);
                  },
                  [&](const auto& read) {
                      return quorvel::ReadCommand(lib_.entries(), {}, read, output_);
                  }),
              c.status);
    const Calls reads = lib_.calls(Of(Entry::VendorRead));
    ASSERT_EQ(reads.size(), c.asked > 0 || c.status != 2 ? 1u : 0u);
    if (!reads.empty()) {
        EXPECT_EQ(reads[0], VendorReadCall(1, 0xA0, 0xE600, 0, c.asked));
    }
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str().substr(0, c.err.size()), c.err) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRead,
    testing::Values(ReadCase{"AllAskedFor", "3", std::string("\x01\xAB\x00", 3), 0, 0, 3,
                             "01 AB 00\n", ""},
                    ReadCase{"FewerThanAsked", "$10", "\x7F", 0, 0, 16, "7F\n", ""},
                    ReadCase{"NothingIsAnEmptyLine", "0", "", 0, 0, 0, "\n", ""},
                    ReadCase{"DeviceFailure", "2", "", 31, 1, 2, "", CodeLine(31)},
                    ReadCase{"BlanksAroundTheCount", " 2 ", "\x01\x02", 0, 0, 2, "01 02\n", ""},
                    ReadCase{"WholeTransfer", "4096", "", 0, 0, 4096, "\n", ""},
                    ReadCase{"CountNotANumber", "two", "", 0, 2, 0, "",
                             "COUNT 'two' is not a byte count from 0 to 4096\n"},
                    ReadCase{"NegativeCount", "-1", "", 0, 2, 0, "",
                             "COUNT '-1' is not a byte count from 0 to 4096\n"},
                    ReadCase{"MoreThanOneTransfer", "4097", "", 0, 2, 0, "",
                             "COUNT '4097' is not a byte count from 0 to 4096\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class CliUpload : public CliCommands {
protected:
    std::string File(const std::string& text) {
        const std::string path = temp_ / "image.hex";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDirectory temp_;
};

TEST_F(CliUpload, RejectedFileSaysWhyAndSendsNothing) {
    lib_.SetDevices(1);
    const std::string file = File(":0100000055AA\n:03000G0002000399\n:00000001FF\n");
    EXPECT_EQ(Upload({}, {}, file), 1);
    EXPECT_EQ(out_.str(), "Upload Failure\n");
    EXPECT_EQ(err_.str().substr(0, CodeLine(13).size()), CodeLine(13));
    EXPECT_NE(err_.str().find(file + ":2:"), std::string::npos) << err_.str();
    EXPECT_TRUE(lib_.calls(Of(Entry::VendorWrite)).empty());
}

TEST_F(CliUpload, MissingFileGivesFileNotFoundAndNamesTheFile) {
    lib_.SetDevices(1);
    const std::string file = temp_ / "none.hex";
    EXPECT_EQ(Upload({}, {}, file), 1);
    EXPECT_EQ(out_.str(), "Upload Failure\n");
    // One line, so that a script's log shows the cause beside the code.
    EXPECT_EQ(err_.str(), CodeLine(2).substr(0, CodeLine(2).size() - 1) + " Cannot open \"" + file +
                              "\": No such file or directory\n");
    EXPECT_TRUE(lib_.calls(Of(Entry::VendorWrite)).empty());
}

TEST_F(CliUpload, UnusableBusIsReportedAsSuchWithoutADevice) {
    lib_.SetDevices(1);
    lib_.Answer(Of(Entry::ReloadDeviceLinks), KELVOR_ERROR_BAD_BUS_DIRECTORY);
    EXPECT_EQ(Upload({}, {}, File(":00000001FF\n")), 1);
    EXPECT_EQ(err_.str(), CodeLine(KELVOR_ERROR_BAD_BUS_DIRECTORY));
    EXPECT_TRUE(lib_.calls(Of(Entry::VendorWrite)).empty());
}

TEST_F(CliUpload, FailedResetIsReportedWithItsCode) {
    lib_.SetDevices(1);
    lib_.Answer(Of(Entry::VendorWrite), 1167);
    EXPECT_EQ(Upload({}, {}, File(":00000001FF\n")), 1);
    EXPECT_EQ(out_.str(), "Upload Failure\n");
    EXPECT_EQ(err_.str(), CodeLine(1167));
}

TEST_F(CliUpload, WaitListsTheBoardOnceItCameBack) {
    lib_.SetDevices(0b10);
    lib_.SetProductId(1, 0x8613);
    lib_.RenumerateAs(0x3881, 3);
    const std::string file = File(":0100000055AA\n:00000001FF\n");
    EXPECT_EQ(Upload({}, 30.0, file), 0);
    EXPECT_EQ(out_.str(), "Upload Success\n1: PID=3881\n");
    EXPECT_EQ(err_.str(), "");
    const Calls writes = lib_.calls(Of(Entry::VendorWrite));
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], VendorWriteCall(1, 0xA0, 0x0000, 0, "\x55"));
}

TEST_F(CliUpload, WaitThatTimesOutStillListsAndSucceeds) {
    lib_.SetDevices(0b1);
    lib_.SetProductId(0, 0x8613);
    EXPECT_EQ(Upload(0, 0.05, File(":00000001FF\n")), 0);
    EXPECT_EQ(out_.str(), "Upload Success\n0: PID=8613\n");
}

}  // namespace
