// The board server's state and request handling in this process, on a clock the
// test moves; and its message parser.
#include "BoardServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BusFiles.h"
#include "ServedBoard.h"
#include "SimProtocol.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using simbus::BoardServer;
using simbus::protocol::Message;

constexpr uint64_t kHolder = 7;
constexpr uint64_t kOther = 8;

class BoardServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(simbus::BusFiles(dir_).Create(simbus::NewBus::Empty, &why), 0u) << why;
        ASSERT_EQ(BoardServer::Load(
                      dir_, [this] { return monotonicMs_.load(); }, &server_, &why),
                  0u)
            << why;
    }
    Message Ask(const Message& request, uint64_t session = kHolder) {
        const std::optional<Message> answer = server_->Handle(session, request);
        EXPECT_TRUE(answer) << request.dump();
        return answer.value_or(Message{{"code", 1359}});
    }
    uint32_t Code(const Message& request, uint64_t session = kHolder) {
        return simbus::protocol::Code(Ask(request, session));
    }
    unsigned Plug() {
        const Message answer = Ask({{"op", "plug"},
                                    {"vendor", 0x04B4},
                                    {"product", 0x8613},
                                    {"eeproms", Message::array()}});
        EXPECT_EQ(simbus::protocol::Code(answer), 0u);
        return answer.value("index", 99u);
    }
    Message Write(uint16_t address, std::vector<uint8_t> bytes, bool hold) {
        return {{"op", "control"},
                {"index", 0},
                {"type", 0x40},
                {"request", 0xA0},
                {"value", address},
                {"windex", 0},
                {"length", bytes.size()},
                {"data", Message::binary(bytes)},
                {"hold", hold}};
    }
    Message View() { return Ask({{"op", "boards"}})["boards"].at(0); }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    std::atomic<int64_t> monotonicMs_{1000};
    std::unique_ptr<BoardServer> server_;
};

TEST_F(BoardServerTest, ABoardTheHostCannotKeepUpWithRunsSlowerAndSaysByHowMuch) {
    Plug();
    ASSERT_EQ(Code(Write(0x0000, {0x80, 0xFE}, false)), 0u);  // SJMP $
    ASSERT_EQ(Code(Write(0xE600, {0x00}, false)), 0u);
    // The host falls a minute behind at once: the board gives that up instead of
    // jumping, and runs at most the last stretch.
    monotonicMs_ += 60'000;
    Message view;
    for (int looks = 0; looks < 600; ++looks) {
        view = View();
        if (view["behind"] == 0) {
            break;
        }
        poll(nullptr, 0, 10);
    }
    EXPECT_EQ(view["behind"], 0);
    EXPECT_EQ(view["slipped"], 60'000 - simbus::kMaxBehindMs);
    EXPECT_EQ(view["ticks"].get<uint64_t>() / fx2::kTicksPerMs, uint64_t{simbus::kMaxBehindMs});
}

// A board that never catches up keeps its lock from slice to slice: a request
// and the server's end still get their turn. The alarm fails a test that hangs.
TEST_F(BoardServerTest, ABoardForeverBehindStillLetsRequestsAndTheEndIn) {
    // Once the 8051 runs, every look at this clock finds it a second further on.
    std::atomic<bool> leaping{false};
    server_.reset();
    std::string why;
    ASSERT_EQ(
        BoardServer::Load(
            dir_, [this, &leaping] { return leaping ? monotonicMs_ += 1000 : monotonicMs_.load(); },
            &server_, &why),
        0u)
        << why;
    Plug();
    ASSERT_EQ(Code(Write(0x0000, {0x80, 0xFE}, false)), 0u);  // SJMP $
    alarm(60);
    ASSERT_EQ(Code(Write(0xE600, {0x00}, false)), 0u);
    leaping = true;
    int64_t slipped = 0;
    for (int looks = 0; looks < 100 && slipped == 0; ++looks) {
        slipped = View()["slipped"].get<int64_t>();
        poll(nullptr, 0, 10);
    }
    EXPECT_GT(slipped, 0);
    server_.reset();
    alarm(0);
}

TEST_F(BoardServerTest, APowerCycleEndsTheHoldAndTheHolderIsToldOnce) {
    Plug();
    ASSERT_EQ(Code(Write(0x0000, {0x11}, true), kHolder), 0u);
    EXPECT_EQ(Code(Write(0x0000, {0x22}, true), kOther), uint32_t{KELVOR_ERROR_BUSY});
    EXPECT_EQ(Code(Write(0x0000, {0x33}, false), kOther), 0u) << "past the hold";
    ASSERT_EQ(Code({{"op", "replug"}, {"index", 0}}), 0u);
    EXPECT_EQ(Code(Write(0x0000, {0x44}, true), kHolder),
              uint32_t{KELVOR_ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(Code(Write(0x0000, {0x55}, true), kOther), 0u) << "the board is free";
    EXPECT_EQ(Code(Write(0x0000, {0x66}, true), kHolder), uint32_t{KELVOR_ERROR_BUSY});
    server_->EndSession(kOther);
    EXPECT_EQ(Code(Write(0x0000, {0x77}, true), kHolder), 0u);
}

TEST_F(BoardServerTest, RequestsThatAreNotOneAreRefused) {
    Plug();
    const Message kRefused[] = {
        {{"nothing", 1}},
        {{"op", 5}},
        {{"op", "format"}},
        {{"op", "unplug"}, {"index", 32}},
        {{"op", "unplug"}, {"index", -1}},
        {{"op", "board"}, {"index", "0"}},
        {{"op", "clock"}, {"action", "faster"}},
        {{"op", "clock"}, {"action", "advance"}, {"ms", -5}},
        {{"op", "plug"}, {"vendor", 0x10000}, {"product", 0}, {"eeproms", Message::array()}},
        {{"op", "plug"}, {"vendor", 1}, {"product", 2}, {"eeproms", {{{"contents", "text"}}}}},
        {{"op", "plug"},
         {"vendor", 1},
         {"product", 2},
         {"eeproms",
          {{{"small", true}, {"contents", Message::binary(std::vector<uint8_t>(257))}}}}},
        {{"op", "control"}, {"index", 0}, {"type", 0x40}, {"request", 0xA0}},
        {{"op", "control"},
         {"index", 0},
         {"type", 0x40},
         {"request", 0xA0},
         {"value", 0},
         {"windex", 0},
         {"length", 2},
         {"data", Message::binary(std::vector<uint8_t>(1))}},
        {{"op", "control"},
         {"index", 0},
         {"type", 0xC0},
         {"request", 0xA0},
         {"value", 0},
         {"windex", 0},
         {"length", 0x10000}},
    };
    for (const Message& request : kRefused) {
        EXPECT_FALSE(server_->Handle(kHolder, request)) << request.dump();
    }
    EXPECT_EQ(Code(Write(0x0000, {0x11}, true)), 0u) << "the board still answers";
}

TEST(SimProtocolTest, OnlyOneMapInCborNotTooDeepIsAMessage) {
    const auto Cbor = [](const Message& m) { return Message::to_cbor(m); };
    Message deep = {{"op", "x"}};
    for (int i = 0; i < simbus::protocol::kMaxDepth; ++i) {
        deep = {{"in", deep}};
    }
    const std::vector<std::vector<uint8_t>> kNotMessages = {
        {},
        {0xFF, 0x00, 0x12},
        Cbor(Message::array({1, 2})),
        Cbor(42),
        Cbor(deep),
        // A map that claims more entries than follow.
        {0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x61, 0x01},
        // Nesting far deeper than any request, as a stack-eating input would.
        std::vector<uint8_t>(10'000, 0x81),
    };
    for (const std::vector<uint8_t>& bytes : kNotMessages) {
        Message message;
        EXPECT_FALSE(simbus::protocol::Decode(bytes.data(), bytes.size(), &message))
            << Message::binary(bytes).dump();
    }
    const std::vector<uint8_t> request =
        Cbor({{"op", "control"}, {"data", Message::binary({1, 2, 3})}, {"list", {1, {2, 3}}}});
    Message message;
    ASSERT_TRUE(simbus::protocol::Decode(request.data(), request.size(), &message));
    EXPECT_EQ(message["op"], "control");
    EXPECT_EQ(message["data"].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(message["list"][1][1], 3);
}

}  // namespace
