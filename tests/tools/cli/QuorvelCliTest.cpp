#include "QuorvelCli.h"

#include <gtest/gtest.h>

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
