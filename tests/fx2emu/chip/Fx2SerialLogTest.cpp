// A firmware that prints on serial port 0 for ever keeps a bounded log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Fx2Board.h"

namespace {

using fx2::Fx2Board;
using fx2::Fx2SerialLog;

// INC A; MOV SBUF0,A; JNB TI,$; CLR TI; SJMP 0: sends 1, 2, 3, ... in mode 0.
std::unique_ptr<Fx2Board> Counting() {
    auto board = std::make_unique<Fx2Board>();
    std::vector<uint8_t> code = {0x04, 0xF5, 0x99, 0x30, 0x99, 0xFD, 0xC2, 0x99, 0x80, 0xF6};
    std::vector<uint8_t> run = {0x00};
    board->Control({0x40, 0xA0, 0x0000, 0, static_cast<uint16_t>(code.size())}, code, 0);
    board->Control({0x40, 0xA0, 0xE600, 0, 1}, run, 0);
    return board;
}

// Byte i of the log is the (dropped + i + 1)th sent.
bool LogIsTheNewestOfTheCount(const Fx2Board& board) {
    const std::string& log = board.Cpu().SerialOutput();
    for (size_t i = 0; i < log.size(); ++i) {
        if (static_cast<uint8_t>(log[i]) != static_cast<uint8_t>(board.SerialDropped() + i + 1)) {
            return false;
        }
    }
    return true;
}

TEST(Fx2SerialLog, KeepsTheNewestBytesAndCountsTheDroppedOnes) {
    std::unique_ptr<Fx2Board> board = Counting();
    board->Run(fx2::kTicksPerMs);
    const size_t early = board->Cpu().SerialOutput().size();
    ASSERT_GT(early, 0u);
    ASSERT_LT(early, Fx2SerialLog::kMaxBytes);
    EXPECT_EQ(board->SerialDropped(), 0u);
    const size_t small = board->Save().size();

    size_t largest = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        board->Run(fx2::kTicksPerMs);
        largest = std::max(largest, board->Cpu().SerialOutput().size());
    }
    EXPECT_EQ(largest, Fx2SerialLog::kMaxBytes);
    EXPECT_GT(board->SerialDropped(), 4 * Fx2SerialLog::kMaxBytes) << "printed too little";
    EXPECT_GE(board->Cpu().SerialOutput().size(), Fx2SerialLog::kKeptBytes);
    EXPECT_TRUE(LogIsTheNewestOfTheCount(*board));
    const std::string saved = board->Save();
    EXPECT_LE(saved.size(), small + 2 * Fx2SerialLog::kMaxBytes + 32);

    std::string why;
    const std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(saved, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->SerialDropped(), board->SerialDropped());
    EXPECT_EQ(loaded->Save(), saved);
}

// Files of version 3 have no count; one with a long log loads with its newest bytes.
TEST(Fx2SerialLog, AVersionThreeFileLoadsWithItsLogBounded) {
    std::unique_ptr<Fx2Board> board = Counting();
    board->Run(fx2::kTicksPerMs);
    std::string saved = board->Save();
    saved.replace(0, saved.find('\n'), "fx2-board 3");
    const size_t dropped = saved.find("\nserial-dropped 0\n");
    ASSERT_NE(dropped, std::string::npos);
    saved.erase(dropped, std::string("\nserial-dropped 0").size());
    // Nor the endpoints' lines of version 5.
    const size_t endpoints = saved.find("\nendpoints ");
    saved.erase(endpoints, saved.find('\n', saved.find("\nalternate ") + 1) - endpoints);
    std::string why;
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(saved, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Cpu().SerialOutput(), board->Cpu().SerialOutput());
    EXPECT_EQ(loaded->SerialDropped(), 0u);

    std::string sent;
    for (size_t i = 0; i < 100'000; ++i) {
        sent += "0123456789ABCDEF"[i % 16];
        sent += "0123456789ABCDEF"[(i + 1) % 16];
    }
    const size_t out = saved.find("\nserial-out ") + std::string("\nserial-out ").size();
    saved.replace(out, saved.find('\n', out) - out, sent);
    loaded = Fx2Board::Load(saved, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Cpu().SerialOutput().size(), Fx2SerialLog::kKeptBytes);
    EXPECT_EQ(loaded->SerialDropped(), 100'000 - Fx2SerialLog::kKeptBytes);
}

TEST(Fx2SerialLog, ADamagedCountIsRefusedNamingItsLine) {
    std::string saved = Fx2Board().Save();
    saved.replace(saved.find("serial-dropped 0"), 16, "serial-dropped x");
    std::string why;
    EXPECT_FALSE(Fx2Board::Load(saved, &why));
    EXPECT_EQ(why, "line 11: bad count of dropped serial output");
}

}  // namespace
