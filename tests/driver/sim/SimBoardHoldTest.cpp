// libkelvor-sim.so's hold on a board, between this process and a holder process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fx2Protocol.h"
#include "SimServer.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KELVOR.h"
#include "RunProgram.h"
#include "SimBus.h"
#include "TempDirectory.h"

namespace {

// How the holder lets go of the board.
enum class LetGo { Close, Clear, Exit, Killed };

// A child process that holds board 0 through the library: it holds the 8051 in
// reset, writes a byte, and waits to be told how to let go.
class HolderProcess {
public:
    explicit HolderProcess(const KelvorEntries& lib) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            RunChild(lib, toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = toChild[1];
        answers_ = fromChild[0];
    }
    ~HolderProcess() {
        close(commands_);
        close(answers_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // The codes of the holder's two writes, once it has sent them.
    std::vector<uint32_t> Codes() {
        uint32_t codes[2] = {99, 99};
        return read(answers_, codes, sizeof codes) == sizeof codes
                   ? std::vector<uint32_t>{codes[0], codes[1]}
                   : std::vector<uint32_t>{};
    }

    // Returns once the holder has let go.
    void Release(LetGo how) {
        if (how == LetGo::Killed) {
            kill(pid_, SIGKILL);
        } else {
            const char command = static_cast<char>(how);
            ASSERT_EQ(write(commands_, &command, 1), 1);
        }
        if (how == LetGo::Killed || how == LetGo::Exit) {
            ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
            pid_ = -1;
        } else {
            char done = 0;
            ASSERT_EQ(read(answers_, &done, 1), 1);
        }
    }

private:
    [[noreturn]] static void RunChild(const KelvorEntries& lib, int commands, int answers) {
        const uint8_t reset = fx2::CPUCS_8051RES, byte = 0xAA;
        const uint32_t codes[2] = {
            lib.GenericVendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1, &reset),
            lib.GenericVendorWrite(0, fx2::REQ_RAM, 0x0000, 0, 1, &byte)};
        if (write(answers, codes, sizeof codes) != sizeof codes) {
            _exit(1);
        }
        char command = 0;
        if (read(commands, &command, 1) != 1 || command == static_cast<char>(LetGo::Exit)) {
            _exit(0);
        }
        if (command == static_cast<char>(LetGo::Close)) {
            lib.KELVOR_CloseDevice(0);
        } else {
            lib.ClearDevices();
        }
        if (write(answers, &command, 1) != 1) {
            _exit(1);
        }
        // Alive, and no longer holding, until the test ends.
        read(commands, &command, 1);
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
};

class SimBoardHoldTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QUORVEL_SIM_BUS", bus_.c_str(), 1);
        ASSERT_TRUE(library_.Loaded()) << library_.MissingText();
        // A fresh bus with one bare board at index 0.
        ASSERT_EQ(Lib().GetDevices(), 1u);
    }
    void TearDown() override { Lib().ClearDevices(); }

    const KelvorEntries& Lib() const { return library_.Entries(); }
    // The board's byte at address, seen on the bus past any hold.
    uint8_t RamAt(uint16_t address) const {
        std::unique_ptr<simbus::Bus> bus;
        uint8_t byte = 0xEE;
        size_t received = 0;
        EXPECT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus), 0u);
        EXPECT_EQ(bus->VendorRead(0, fx2::REQ_RAM, address, 0, {&byte, 1}, &received), 0u);
        return byte;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
    quorvel::TKelvorLibrary library_{QUORVEL_BIN_DIR "/libkelvor-sim.so"};
};

class LetGoTest : public SimBoardHoldTest, public testing::WithParamInterface<LetGo> {};

TEST_P(LetGoTest, OthersGetBusyUntilTheHolderLetsGo) {
    HolderProcess holder(Lib());
    ASSERT_EQ(holder.Codes(), (std::vector<uint32_t>{0, 0}));

    const uint8_t byte = 0x55;
    EXPECT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, 0x0010, 0, 1, &byte),
              uint32_t{KELVOR_ERROR_BUSY});
    uint8_t read = 0;
    uint32_t count = 1;
    EXPECT_EQ(Lib().GenericVendorRead(0, fx2::REQ_RAM, 0x0000, 0, &count, &read),
              uint32_t{KELVOR_ERROR_BUSY});
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(RamAt(0x0010), 0x00) << "a refused write reached the board";
    EXPECT_EQ(RamAt(0x0000), 0xAA);
    EXPECT_EQ(Lib().GetDevices(), 1u);
    uint32_t product = 0;
    EXPECT_EQ(Lib().QueryDeviceInfo(0, &product, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(product, 0x8613u);

    holder.Release(GetParam());
    EXPECT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, 0x0010, 0, 1, &byte), 0u);
    EXPECT_EQ(RamAt(0x0010), 0x55);
}

std::string LetGoName(const testing::TestParamInfo<LetGo>& info) {
    static const char* const kNames[] = {"Close", "Clear", "Exit", "Killed"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, LetGoTest,
                         testing::Values(LetGo::Close, LetGo::Clear, LetGo::Exit, LetGo::Killed),
                         LetGoName);

TEST_F(SimBoardHoldTest, ThreadsOfTheHolderShareItsHold) {
    const uint8_t reset = fx2::CPUCS_8051RES;
    ASSERT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, fx2::REG_CPUCS, 0, 1, &reset), 0u);
    uint32_t fromThread = 99;
    std::thread([&] {
        const uint8_t byte = 0x77;
        fromThread = Lib().GenericVendorWrite(0, fx2::REQ_RAM, 0x0020, 0, 1, &byte);
    }).join();
    EXPECT_EQ(fromThread, 0u);
    EXPECT_EQ(RamAt(0x0020), 0x77);

    // A forked child would share the hold; a program started afresh does not.
    const ProgramRun other = RunProgram(
        "quorvel-cli", {"--simulate", "write", "--device", "0", "A0", "0000", "0", "AA"}, bus_);
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("170"), std::string::npos) << other.err;
    EXPECT_EQ(RamAt(0x0000), 0x00);
}

TEST_F(SimBoardHoldTest, AClosingBystanderDoesNotFreeTheBoard) {
    HolderProcess holder(Lib());
    ASSERT_EQ(holder.Codes(), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Lib().KELVOR_CloseDevice(0), 0u) << "closing what this process does not hold";
    const uint8_t byte = 0x55;
    EXPECT_EQ(Lib().GenericVendorWrite(0, fx2::REQ_RAM, 0x0010, 0, 1, &byte),
              uint32_t{KELVOR_ERROR_BUSY});
}

}  // namespace
