// The board server's socket against clients that misbehave, and clients that
// start a server at the same time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ServerSocket.h"
#include "SimBus.h"
#include "SimProtocol.h"
#include "SimServer.h"
#include "TempDirectory.h"
#include "kelvor.h"

namespace {

using simbus::Bus;
using simbus::protocol::Message;

class ServerSocketTest : public testing::Test {
protected:
    std::unique_ptr<Bus> Open() {
        std::unique_ptr<Bus> bus;
        std::string why;
        EXPECT_EQ(Bus::Open(dir_, simbus::NewBus::Empty, &bus, &why), 0u) << why;
        return bus;
    }
    // A connection that has said nothing yet.
    int Connect() {
        const std::string path = dir_ + "/" + simbus::kServerSocket;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        fds_.push_back(fd);
        return fd;
    }
    void SendBytes(int fd, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // True when the server closed the connection within a minute.
    static bool ClosedByServer(int fd) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        return poll(&p, 1, 60'000) == 1 && recv(fd, &byte, 1, 0) == 0;
    }
    void TearDown() override {
        for (const int fd : fds_) {
            close(fd);
        }
    }

    TempDirectory temp_;
    std::string dir_ = temp_ / "bus";
    ServerStop stop_{dir_};
    std::vector<int> fds_;
};

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame = {
        static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
        static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::vector<uint8_t> Hello() {
    return Frame(Message::to_cbor({{"op", "hello"}, {"protocol", 1}, {"session", 5}}));
}

TEST_F(ServerSocketTest, SilentHalfAndHostileClientsHarmNobodyElse) {
    unsigned index = 99;
    ASSERT_EQ(Open()->Plug({}, &index), 0u);
    Connect();  // never speaks
    const int half = Connect();
    SendBytes(half, {0x00, 0x00, 0x01, 0x00, 0xA1, 0x62});  // a frame that never ends
    struct Hostile {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Hostile> kHostile = {
        {"no hello", Frame(Message::to_cbor({{"op", "boards"}}))},
        {"a length past the limit", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"an empty frame", {0x00, 0x00, 0x00, 0x00}},
        {"not CBOR after the hello",
         [] {
             std::vector<uint8_t> bytes = Hello();
             const std::vector<uint8_t> junk = Frame({0xFF, 0xFE, 0xFD});
             bytes.insert(bytes.end(), junk.begin(), junk.end());
             return bytes;
         }()},
        {"an unknown request",
         [] {
             std::vector<uint8_t> bytes = Hello();
             const std::vector<uint8_t> junk = Frame(Message::to_cbor({{"op", "format"}}));
             bytes.insert(bytes.end(), junk.begin(), junk.end());
             return bytes;
         }()},
    };
    for (const Hostile& h : kHostile) {
        const int fd = Connect();
        SendBytes(fd, h.bytes);
        // The hello's answer may come first; the close follows.
        pollfd p{fd, POLLIN, 0};
        std::vector<uint8_t> seen(4096);
        bool closed = false;
        while (!closed && poll(&p, 1, 60'000) == 1) {
            closed = recv(fd, seen.data(), seen.size(), 0) <= 0;
        }
        EXPECT_TRUE(closed) << h.name;
    }
    std::unique_ptr<Bus> bus = Open();
    EXPECT_EQ(bus->PresentMask(), 1u << index) << "the others are still served";
    const uint8_t byte = 0x5A;
    ASSERT_EQ(bus->VendorWrite(index, fx2::REQ_RAM, 0x0100, 0, {&byte, 1}), 0u);
    uint8_t back = 0;
    size_t received = 0;
    ASSERT_EQ(bus->VendorRead(index, fx2::REQ_RAM, 0x0100, 0, {&back, 1}, &received), 0u);
    EXPECT_EQ(back, 0x5A);
}

TEST_F(ServerSocketTest, AClientOfAnotherVersionIsToldWhichOneTheServerSpeaks) {
    Open();
    const int fd = Connect();
    SendBytes(fd, Frame(Message::to_cbor({{"op", "hello"}, {"protocol", 99}, {"session", 5}})));
    Message answer;
    ASSERT_EQ(simbus::protocol::Receive(fd, simbus::protocol::kMaxAnswerBytes, &answer),
              simbus::protocol::Received::Message);
    EXPECT_EQ(simbus::protocol::Code(answer), uint32_t{KELVOR_ERROR_NOT_SUPPORTED});
    EXPECT_EQ(answer["protocol"], simbus::protocol::kVersion);
    EXPECT_TRUE(ClosedByServer(fd));
}

TEST_F(ServerSocketTest, ClientsThatStartAServerAtOnceShareOne) {
    constexpr int kClients = 6;
    std::vector<pid_t> children;
    for (int c = 0; c < kClients; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<Bus> bus;
            unsigned index = 0;
            _exit(Bus::Open(dir_, simbus::NewBus::Empty, &bus) != 0 ||
                  bus->Plug({0x04B4, static_cast<uint16_t>(c)}, &index) != 0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Had two servers run, two boards would share an index.
    std::set<uint16_t> products;
    for (const simbus::BoardView& board : Open()->Boards()) {
        products.insert(board.ids.product);
    }
    EXPECT_EQ(products.size(), size_t{kClients});
}

TEST_F(ServerSocketTest, AHolderThatDiesLetsGo) {
    Open();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<Bus> bus;
        const uint8_t byte = 1;
        unsigned index = 0;
        const bool held =
            Bus::Open(dir_, simbus::NewBus::Empty, &bus) == 0 && bus->Plug({}, &index) == 0 &&
            bus->VendorWrite(0, fx2::REQ_RAM, 0, 0, {&byte, 1}, simbus::Hold::Take) == 0;
        [[maybe_unused]] const ssize_t n = write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    bool held = false;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_TRUE(held);
    const uint8_t byte = 2;
    EXPECT_EQ(Open()->VendorWrite(0, fx2::REQ_RAM, 0, 0, {&byte, 1}, simbus::Hold::Take),
              uint32_t{KELVOR_ERROR_BUSY});
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // The server lets go once it sees the connections close.
    uint32_t code = KELVOR_ERROR_BUSY;
    for (int tries = 0; tries < 600 && code == KELVOR_ERROR_BUSY; ++tries) {
        code = Open()->VendorWrite(0, fx2::REQ_RAM, 0, 0, {&byte, 1}, simbus::Hold::Take);
        if (code == KELVOR_ERROR_BUSY) {
            poll(nullptr, 0, 10);
        }
    }
    EXPECT_EQ(code, 0u);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
