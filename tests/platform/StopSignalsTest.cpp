#include "StopSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using quorvel::StopSignals;

volatile sig_atomic_t delivered = 0;

void CountDelivery(int) {
    delivered = delivered + 1;
}

// Counts the signal's deliveries while the test runs, then restores its action.
class CountedSignal {
public:
    explicit CountedSignal(int signal) : signal_(signal) {
        delivered = 0;
        struct sigaction action {};
        action.sa_handler = CountDelivery;
        sigaction(signal_, &action, &previous_);
    }
    ~CountedSignal() { sigaction(signal_, &previous_, nullptr); }

private:
    int signal_;
    struct sigaction previous_ {};
};

class StopSignalsTest : public testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, EndsTheWaitInsteadOfTheProcess) {
    const CountedSignal counted(GetParam());
    {
        const StopSignals stop;
        ASSERT_TRUE(stop.IsOpen()) << stop.FailureText();
        ASSERT_EQ(raise(GetParam()), 0);
        std::vector<bool> ready;
        const int none[] = {-1};
        EXPECT_EQ(stop.Wait(none, ready), StopSignals::Wake::Stop);
        // Taken again before the end: it is not delivered afterwards either.
        ASSERT_EQ(raise(GetParam()), 0);
    }
    EXPECT_EQ(delivered, 0);
    ASSERT_EQ(raise(GetParam()), 0);
    EXPECT_EQ(delivered, 1) << "the signal acts again once the object is gone";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(StopSignals, SaysWhichHandleHasInput) {
    int quiet[2], busy[2];
    ASSERT_EQ(pipe(quiet), 0);
    ASSERT_EQ(pipe(busy), 0);
    ASSERT_EQ(write(busy[1], "x", 1), 1);
    const StopSignals stop;
    std::vector<bool> ready;
    const int handles[] = {quiet[0], -1, busy[0]};
    EXPECT_EQ(stop.Wait(handles, ready), StopSignals::Wake::Input);
    EXPECT_EQ(ready, (std::vector<bool>{false, false, true}));
    for (const int fd : {quiet[0], quiet[1], busy[0], busy[1]}) {
        close(fd);
    }
}

// As the watch in `quorvel-cli watch | head -1` once head has its line.
TEST(StopSignals, EndsTheWaitWhenTheOutputsReaderHasGone) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(output[1], STDOUT_FILENO), STDOUT_FILENO);
    close(output[1]);
    int quiet[2];
    ASSERT_EQ(pipe(quiet), 0);
    const StopSignals stop;
    std::vector<bool> ready;
    const int handles[] = {quiet[0]};
    close(output[0]);
    const StopSignals::Wake wake = stop.Wait(handles, ready);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(quiet[0]);
    close(quiet[1]);
    EXPECT_EQ(wake, StopSignals::Wake::OutputGone);
}

}  // namespace
