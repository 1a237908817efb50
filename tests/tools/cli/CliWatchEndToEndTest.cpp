// quorvel-cli watch as a separate process on a private bus, its output on a pipe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "SimServer.h"
#include "TempDirectory.h"

extern char** environ;

namespace {

using nlohmann::json;

// A deadline only for a watch that never does what is awaited; a working one is far quicker.
constexpr int kPatienceMs = 20000;

class WatchProcess {
public:
    WatchProcess(const std::string& bus, const std::vector<std::string>& args) {
        int outFds[2];
        int errFds[2];
        EXPECT_EQ(pipe2(outFds, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(errFds, O_CLOEXEC), 0);
        out_ = outFds[0];
        err_ = errFds[0];
        const std::string path = std::string(QUORVEL_BIN_DIR) + "/quorvel-cli";
        std::string busVar = "QUORVEL_SIM_BUS=" + bus;
        std::vector<char*> env = {busVar.data()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("QUORVEL_SIM_BUS=", 0) != 0) {
                env.push_back(*e);
            }
        }
        env.push_back(nullptr);
        std::vector<std::string> all = {path, "--simulate", "watch"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errFds[1], 2);
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(outFds[1]);
        close(errFds[1]);
    }
    ~WatchProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseOutput();
        close(err_);
    }
    // The next line of standard output, empty when none came in time.
    std::string NextLine() {
        while (buffered_.find('\n') == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            char chunk[512];
            if (poll(&fd, 1, kPatienceMs) <= 0) {
                return {};
            }
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            buffered_.append(chunk, static_cast<size_t>(n));
        }
        const size_t end = buffered_.find('\n');
        const std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
    }
    // The next line as JSON without its time stamp, which must be ISO 8601
    // local time to the millisecond; an empty object when none came.
    json NextJson() {
        json line = json::parse(NextLine(), nullptr, false);
        if (!line.is_object()) {
            return json::object();
        }
        EXPECT_TRUE(line.contains("time") && line["time"].is_string()) << line;
        EXPECT_TRUE(IsTimeStamp(line.value("time", std::string()))) << line;
        line.erase("time");
        return line;
    }
    static bool IsTimeStamp(const std::string& text) {
        static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
        return std::regex_match(text, iso);
    }
    void CloseOutput() {
        if (out_ >= 0) {
            close(std::exchange(out_, -1));
        }
    }
    // The exit status once the program ends by itself, -1 when it does not in time.
    int Exit() {
        for (int waited = 0; waited < kPatienceMs; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    int Stop(int signal) {
        kill(pid_, signal);
        return Exit();
    }
    // What it wrote on standard error, once it has ended.
    std::string Errors() {
        std::string text;
        char chunk[512];
        ssize_t n;
        while ((n = read(err_, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffered_;
};

json Board(const char* type, unsigned device, const char* vendor, const char* product) {
    return {
        {"type", type},       {"device", device},     {"port", "1-" + std::to_string(device + 1)},
        {"vendorId", vendor}, {"productId", product}, {"serial", ""}};
}

class CliWatch : public testing::Test {
protected:
    ProgramRun Sim(const std::vector<std::string>& args) {
        return RunProgram("quorvel-sim", args, bus_);
    }
    // The bus every test starts on: a new one, holding board 0 bare.
    void NewBusWithItsBareBoard() {
        ASSERT_EQ(Sim({"list"}).out, "0: VID=04B4 PID=8613 CPU=reset\n");
    }
    // The bus table replaced by text that is none, as a crash or a stray editor leaves it.
    // The server dies and leaves a bus table the next one cannot read.
    void DamageBusTable() {
        const std::string table = bus_ + "/bus";
        std::ofstream(table + ".new") << "not a bus table\n";
        ASSERT_EQ(std::rename((table + ".new").c_str(), table.c_str()), 0);
        ASSERT_TRUE(KillServer(bus_));
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
};

class CliWatchStops : public CliWatch, public testing::WithParamInterface<int> {};

TEST_P(CliWatchStops, PrintsArrivalsAndRemovalsUntilStopped) {
    NewBusWithItsBareBoard();
    WatchProcess watch(bus_, {"--json"});
    EXPECT_EQ(watch.NextJson(), Board("board", 0, "04B4", "8613"));
    ASSERT_EQ(Sim({"plug", "--vid", "1234", "--pid", "5678"}).out, "1\n");
    EXPECT_EQ(watch.NextJson(), Board("arrival", 1, "1234", "5678"));
    ASSERT_EQ(Sim({"unplug", "0"}).status, 0);
    EXPECT_EQ(watch.NextJson(), Board("removal", 0, "04B4", "8613"));
    EXPECT_EQ(watch.Stop(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliWatchStops, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST_F(CliWatch, LinesForPeopleStartWithTheTime) {
    NewBusWithItsBareBoard();
    WatchProcess watch(bus_, {});
    const std::string line = watch.NextLine();
    ASSERT_GT(line.size(), 29u) << line;
    EXPECT_TRUE(WatchProcess::IsTimeStamp(line.substr(0, 29))) << line;
    EXPECT_EQ(line.substr(29), " board 0: 1-1 04B4:8613");
}

// A bare board comes back under the same IDs: only the change feed knows it left.
TEST_F(CliWatch, PowerCyclesOfBareBoardsAreReported) {
    NewBusWithItsBareBoard();
    WatchProcess watch(bus_, {"--json"});
    EXPECT_EQ(watch.NextJson(), Board("board", 0, "04B4", "8613"));
    ASSERT_EQ(Sim({"replug", "0"}).status, 0);
    EXPECT_EQ(watch.NextJson(), Board("removal", 0, "04B4", "8613"));
    EXPECT_EQ(watch.NextJson(), Board("arrival", 0, "04B4", "8613"));
    // With two alike, which one it was cannot be told.
    ASSERT_EQ(Sim({"plug"}).out, "1\n");
    EXPECT_EQ(watch.NextJson(), Board("arrival", 1, "04B4", "8613"));
    ASSERT_EQ(Sim({"replug", "1"}).status, 0);
    EXPECT_EQ(watch.NextJson(), (json{{"type", "change"}, {"devices", {0, 1}}}));
    EXPECT_EQ(watch.Stop(SIGTERM), 0);
}

// When nobody reads any more (watch | head -1), a quiet bus does not keep it running.
TEST_F(CliWatch, EndsWhenTheReaderHasGone) {
    NewBusWithItsBareBoard();
    WatchProcess watch(bus_, {});
    ASSERT_NE(watch.NextLine(), "");
    watch.CloseOutput();
    EXPECT_EQ(watch.Exit(), 0);
}

struct DamagedBus {
    const char* name;
    bool json;
    bool whileWatching;
};

void PrintTo(const DamagedBus& c, std::ostream* os) {
    *os << c.name;
}

class CliWatchDamagedBus : public CliWatch, public testing::WithParamInterface<DamagedBus> {};

TEST_P(CliWatchDamagedBus, IsAnErrorThatEndsTheWatch) {
    const DamagedBus& c = GetParam();
    NewBusWithItsBareBoard();
    if (!c.whileWatching) {
        DamageBusTable();
    }
    WatchProcess watch(bus_,
                       c.json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
    if (c.whileWatching) {
        ASSERT_NE(watch.NextLine(), "");
        DamageBusTable();
    }
    if (c.json) {
        const json error = json::parse(watch.NextLine(), nullptr, false);
        EXPECT_EQ(error.value("type", ""), "error") << error;
        EXPECT_EQ(error.value("status", 0), 1) << error;
        EXPECT_EQ(error.value("code", 0), 13) << error;
    }
    EXPECT_EQ(watch.Exit(), 1);
    EXPECT_EQ(watch.Errors().rfind("13: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliWatchDamagedBus,
                         testing::Values(DamagedBus{"AtTheStart", false, false},
                                         DamagedBus{"AtTheStartWithJson", true, false},
                                         DamagedBus{"WhileWatching", false, true},
                                         DamagedBus{"WhileWatchingWithJson", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
