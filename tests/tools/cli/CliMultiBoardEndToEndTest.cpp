// quorvel-cli on several simulated boards: uploads to all at once, boards by
// port path and --json lines, as separate processes on a private bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "SimServer.h"
#include "TempDirectory.h"

namespace {

using nlohmann::json;

const std::string kDemoImage = QUORVEL_DEMO_HEX;

// Every line of out as JSON; a line that does not parse fails the test.
std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(parsed.is_object() && parsed.contains("type")) << line;
        lines.push_back(parsed);
    }
    return lines;
}

class CliMultiBoard : public testing::Test {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), "--simulate");
        return RunProgram("quorvel-cli", args, bus_);
    }
    // Plugs bare boards until there are `count`.
    void PlugBoards(int count) {
        ASSERT_EQ(RunProgram("quorvel-sim", {"clear"}, bus_).status, 0);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(RunProgram("quorvel-sim", {"plug"}, bus_).status, 0);
        }
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

TEST_F(CliMultiBoard, UploadAllWaitFlashesEveryBoardAndReportsEach) {
    PlugBoards(8);
    const ProgramRun upload =
        Cli({"upload", "--all", "--wait", "120", "--merge", "--verify", "--json", kDemoImage});
    EXPECT_EQ(upload.status, 0) << upload.err;
    const std::vector<json> lines = JsonLines(upload.out);
    ASSERT_EQ(lines.size(), 9u) << upload.out;
    for (unsigned i = 0; i < 8; ++i) {
        const json& board = lines[i];
        EXPECT_EQ(board["type"], "upload");
        EXPECT_EQ(board["device"], i);
        EXPECT_EQ(board["port"], "1-" + std::to_string(i + 1));
        EXPECT_EQ(board["result"], "success");
        EXPECT_EQ(board["code"], 0);
        EXPECT_EQ(board["returned"], (json{{"vendorId", "0925"}, {"productId", "3881"}}));
        EXPECT_GT(board["seconds"].get<double>(), 0.0);
    }
    EXPECT_EQ(lines[8]["type"], "summary");
    EXPECT_EQ(lines[8]["boards"], 8);
    EXPECT_EQ(lines[8]["succeeded"], 8);
    EXPECT_EQ(lines[8]["failed"], json::array());

    const ProgramRun list = Cli({"list", "--long"});
    EXPECT_EQ(list.out.substr(0, 34), "0: 1-1 0925:3881\n1: 1-2 0925:3881\n");
}

TEST_F(CliMultiBoard, BusyBoardFailsAloneAndIsNamed) {
    PlugBoards(3);
    // Another program holds board 1.
    std::unique_ptr<OtherProgramHold> hold;
    ASSERT_EQ(OtherProgramHold::Take(bus_, 1, &hold), 0u);
    const ProgramRun upload = Cli({"upload", "--all", "--wait", "20", kDemoImage});
    EXPECT_EQ(upload.status, 1);
    std::istringstream out(upload.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << upload.out;
    EXPECT_EQ(lines[1].substr(0, 37), "1 1-2: Upload Failure, 170: Another p") << lines[1];
    for (const size_t ok : {0u, 2u}) {
        EXPECT_EQ(lines[ok].find(std::to_string(ok) + " 1-" + std::to_string(ok + 1) +
                                 ": Upload Success, back as 0925:3881, "),
                  0u)
            << lines[ok];
    }
    EXPECT_EQ(lines[3].substr(0, 41), "Upload Failure: 2 of 3 boards succeeded, ") << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 11), "; failed: 1") << lines[3];
    EXPECT_NE(upload.err.find("board 1: 170: "), std::string::npos) << upload.err;
    hold.reset();
    EXPECT_EQ(Cli({"list"}).out, "0: PID=3881\n1: PID=8613\n2: PID=3881\n");
}

TEST_F(CliMultiBoard, BoardsAreNamedByPortPath) {
    PlugBoards(3);
    const ProgramRun write = Cli({"write", "--port", "1-3", "A0", "1000", "0", "5A"});
    ASSERT_EQ(write.status, 0) << write.err;
    const ProgramRun read = Cli({"read", "--device", "2", "--json", "A0", "1000", "0", "1"});
    EXPECT_EQ(read.status, 0) << read.err;
    const std::vector<json> lines = JsonLines(read.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["bytes"], json::array({0x5A}));
    EXPECT_EQ(Cli({"read", "--port", "1-2", "A0", "1000", "0", "1"}).out, "00\n");
}

// Waits are long enough for sanitizer builds, where the boards' 8051s run slowly;
// a board that is back ends its wait at once.
// Named boards are watched for on a bus this process has not enumerated yet.
TEST_F(CliMultiBoard, NamedBoardsAreSeenComingBack) {
    PlugBoards(3);
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--device", "1"}, {"--port", "1-3", "--device", "0"}}) {
        std::vector<std::string> args = {"upload", "--wait", "120", "--json"};
        args.insert(args.end(), named.begin(), named.end());
        args.push_back(kDemoImage);
        const ProgramRun upload = Cli(args);
        EXPECT_EQ(upload.status, 0) << upload.err;
        const std::vector<json> lines = JsonLines(upload.out);
        ASSERT_GE(lines.size(), 2u) << upload.out;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["returned"], (json{{"vendorId", "0925"}, {"productId", "3881"}}))
                << lines[i];
        }
    }
}

struct BadInput {
    const char* name;
    int boards;
    std::vector<std::string> args;
    int status;
    std::string type;
    std::string message;  // part of the line's message or reason
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class CliMultiBoardBadInput : public CliMultiBoard, public testing::WithParamInterface<BadInput> {};

TEST_P(CliMultiBoardBadInput, GetsOneJsonLineAndItsStatus) {
    const BadInput& c = GetParam();
    PlugBoards(c.boards);
    const std::string badHex = temp_ / "bad.hex";
    std::ofstream(badHex) << ":0300000002000FE\n:00000001FF\n";
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        arg = arg == "BAD" ? badHex : arg == "DEMO" ? kDemoImage : arg;
    }
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["type"], c.type);
    const std::string text = lines[0].value("message", lines[0].value("reason", std::string()));
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_FALSE(run.err.empty()) << "people get the reason too";
}

const BadInput kBadInputs[] = {
    {"PortThatNamesNoBoard",
     2,
     {"upload", "--json", "--port", "1-9", "DEMO"},
     2,
     "error",
     "--port 1-9: no board is plugged there"},
    {"SameIndexTwice",
     2,
     {"upload", "--json", "--device", "1", "--device", "1", "DEMO"},
     2,
     "error",
     "--device 1 is given twice"},
    {"SameBoardByIndexAndPort",
     2,
     {"upload", "--json", "--device", "0", "--port", "1-1", "DEMO"},
     2,
     "error",
     "names board 0, which is already named"},
    {"AllOnAnEmptyBus",
     0,
     {"upload", "--json", "--all", "DEMO"},
     1,
     "error",
     "no board is present"},
    {"FileThatFailsItsChecks", 2, {"upload", "--json", "--all", "BAD"}, 1, "file", "line 1"},
    {"UsageErrorOnceTheCommandIsKnown", 1, {"read", "--json", "A0", "0", "0"}, 2, "error", "COUNT"},
    {"ReadPortThatNamesNoBoard",
     1,
     {"read", "--json", "--port", "2-1", "A0", "0", "0", "1"},
     2,
     "error",
     "--port 2-1"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CliMultiBoardBadInput, testing::ValuesIn(kBadInputs),
                         testing::PrintToStringParamName());

}  // namespace
