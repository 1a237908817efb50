// quorvel-cli on several simulated boards: uploads to all at once, boards by
// port path, --json lines and watch, as separate processes on a private bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BoardHold.h"
#include "RunProgram.h"
#include "TempDirectory.h"

extern char** environ;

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
    std::unique_ptr<simbus::BoardHold> hold;
    ASSERT_EQ(simbus::BoardHold::Take(bus_, 1, &hold), 0u);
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

// quorvel-cli watch as a child with its output on a pipe.
class WatchProcess {
public:
    WatchProcess(const std::string& bus) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        out_ = fds[0];
        const std::string path = std::string(QUORVEL_BIN_DIR) + "/quorvel-cli";
        std::string busVar = "QUORVEL_SIM_BUS=" + bus;
        std::vector<char*> env = {busVar.data()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("QUORVEL_SIM_BUS=", 0) != 0) {
                env.push_back(*e);
            }
        }
        env.push_back(nullptr);
        const char* argv[] = {path.c_str(), "--simulate", "watch", "--json", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr,
                              const_cast<char* const*>(argv), env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
    }
    ~WatchProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    // The next line, or an empty object after ten seconds.
    json NextLine() {
        while (buffered_.find('\n') == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            char chunk[512];
            if (poll(&fd, 1, 10000) <= 0) {
                return json::object();
            }
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return json::object();
            }
            buffered_.append(chunk, static_cast<size_t>(n));
        }
        const size_t end = buffered_.find('\n');
        const std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return json::parse(line, nullptr, false);
    }
    // The exit status after the signal, -1 when it did not exit by itself.
    int Stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        const pid_t pid = std::exchange(pid_, -1);
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

class CliWatch : public CliMultiBoard, public testing::WithParamInterface<int> {};

TEST_P(CliWatch, PrintsArrivalsAndRemovalsUntilStopped) {
    PlugBoards(1);
    WatchProcess watch(bus_);
    EXPECT_EQ(watch.NextLine(), (json{{"type", "board"},
                                      {"device", 0},
                                      {"port", "1-1"},
                                      {"vendorId", "04B4"},
                                      {"productId", "8613"},
                                      {"serial", ""}}));
    ASSERT_EQ(RunProgram("quorvel-sim", {"plug", "--vid", "1234", "--pid", "5678"}, bus_).out,
              "1\n");
    const json arrival = watch.NextLine();
    EXPECT_EQ(arrival["type"], "arrival");
    EXPECT_EQ(arrival["device"], 1);
    EXPECT_EQ(arrival["port"], "1-2");
    EXPECT_EQ(arrival["vendorId"], "1234");
    EXPECT_EQ(arrival["productId"], "5678");
    ASSERT_EQ(RunProgram("quorvel-sim", {"unplug", "0"}, bus_).status, 0);
    const json removal = watch.NextLine();
    EXPECT_EQ(removal["type"], "removal");
    EXPECT_EQ(removal["device"], 0);
    EXPECT_EQ(removal["port"], "1-1");
    EXPECT_EQ(watch.Stop(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliWatch, testing::Values(SIGINT, SIGTERM));

}  // namespace
