#include "QuorvelCli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome RunCli(std::vector<const char*> args) {
    args.insert(args.begin(), "quorvel-cli");
    std::ostringstream out, err;
    const int status = quorvel::RunQuorvelCli(static_cast<int>(args.size()), args.data(), out, err);
    return {status, out.str(), err.str()};
}

struct UsageCase {
    const char* name;
    std::vector<const char*> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class QuorvelCliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(QuorvelCliUsage, IsExitTwoWithAMessage) {
    const Outcome o = RunCli(GetParam().args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err, "");
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorvelCliUsage,
    testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"erase"}},
                    UsageCase{"BothLibraryChoices",
                              {"--simulate", "--device-library", "x", "list"}},
                    UsageCase{"DevicePastTheMask", {"read", "--device", "32", "A0", "0", "0", "1"}},
                    UsageCase{"ReadWithoutCount", {"read", "A0", "0", "0"}},
                    UsageCase{"NegativeWait", {"upload", "--wait", "-1", "x.hex"}},
                    UsageCase{"BadRequestField", {"--simulate", "write", "XYZ", "0", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line of standard error names the field and what it may be, in the
// user's words: no parser's inner "$", no "not in range".
struct WordingCase {
    const char* name;
    std::vector<const char*> args;
    std::string firstLine;
};

void PrintTo(const WordingCase& c, std::ostream* os) {
    *os << c.name;
}

class QuorvelCliWording : public testing::TestWithParam<WordingCase> {};

TEST_P(QuorvelCliWording, NamesTheFieldAndItsRange) {
    const Outcome o = RunCli(GetParam().args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), GetParam().firstLine) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorvelCliWording,
    testing::Values(WordingCase{"ValueNotHexadecimal",
                                {"--simulate", "read", "B2", "ZZ", "0", "2"},
                                "VALUE 'ZZ' is not a hexadecimal number from 0000 to FFFF"},
                    WordingCase{"DataByteNotHexadecimal",
                                {"--simulate", "write", "B1", "0", "0", "E8", "O3"},
                                "DATA 'O3' is not a hexadecimal byte from 00 to FF"},
                    WordingCase{"DeviceNotANumber",
                                {"read", "--device", "abc", "A0", "0", "0", "1"},
                                "--device: 'abc' is not a device index from 0 to 31"},
                    WordingCase{"DevicePastTheMask",
                                {"upload", "--device", "32", "x.hex"},
                                "--device: '32' is not a device index from 0 to 31"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuorvelCli, JsonMayComeBeforeTheCommand) {
    const Outcome list = RunCli({"--json", "--device-library", KELVOR_PARTIAL_LIBRARY, "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::vector<nlohmann::json> boards;
    for (std::string line; std::getline(lines, line);) {
        boards.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    ASSERT_EQ(boards.size(), 2u) << list.out;
    EXPECT_EQ(boards[1].value("type", ""), "board");
    EXPECT_EQ(boards[1].value("device", 0), 2);

    const Outcome usage = RunCli({"--json", "read", "A0", "0", "0"});
    EXPECT_EQ(usage.status, 2);
    const nlohmann::json error = nlohmann::json::parse(usage.out, nullptr, false);
    EXPECT_EQ(error.value("type", ""), "error") << usage.out;
    EXPECT_EQ(error.value("status", 0), 2) << usage.out;
}

TEST(QuorvelCli, HelpAndVersionSucceed) {
    const Outcome help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--device-library FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("upload"), std::string::npos);
    const Outcome version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvel-cli 1.", 0), 0u) << version.out;
}

TEST(QuorvelCli, MissingLibraryIsNamedOnOneLine) {
    const Outcome o = RunCli({"--device-library", "/nonexistent/libkelvor-x.so", "list"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Device library /nonexistent/libkelvor-x.so is not loaded: ", 0), 0u)
        << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1);
}

TEST(QuorvelCli, MissingEntryStopsOnlyTheCommandsThatNeedIt) {
    const Outcome list = RunCli({"--device-library", KELVOR_PARTIAL_LIBRARY, "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "0: PID=1000\n2: PID=1002\n");

    const Outcome read =
        RunCli({"--device-library", KELVOR_PARTIAL_LIBRARY, "read", "A0", "0", "0", "4"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_NE(read.err.find("GenericVendorRead"), std::string::npos) << read.err;
}

}  // namespace
