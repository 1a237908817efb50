#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Fx2Board.h"

// Small 8051 programs for the chip's tests, put together from the few
// instructions they need, and a board that runs them under a held clock.
namespace fx2test {

class Program {
public:
    // XDATA[address] = value (MOV DPTR,#address; MOV A,#value; MOVX @DPTR,A).
    Program& Write(uint16_t address, uint8_t value) {
        Dptr(address);
        return Bytes({0x74, value, 0xF0});
    }
    // A = XDATA[address] (MOV DPTR,#address; MOVX A,@DPTR).
    Program& Read(uint16_t address) {
        Dptr(address);
        return Bytes({0xE0});
    }
    // XDATA[address] = A.
    Program& StoreA(uint16_t address) {
        Dptr(address);
        return Bytes({0xF0});
    }
    // Keeps XDATA[from] at XDATA[to] (a scratch RAM byte the test reads).
    Program& Copy(uint16_t from, uint16_t to) { return Read(from).StoreA(to); }
    // SFR = value (MOV direct,#value).
    Program& WriteSfr(uint8_t sfr, uint8_t value) { return Bytes({0x75, sfr, value}); }
    // Keeps an SFR at XDATA[to] (MOV A,direct).
    Program& CopySfr(uint8_t sfr, uint16_t to) {
        Bytes({0xE5, sfr});
        return StoreA(to);
    }
    // SJMP $: the end of the program.
    Program& Halt() { return Bytes({0x80, 0xFE}); }
    // RETI.
    Program& Reti() { return Bytes({0x32}); }
    Program& Bytes(std::initializer_list<uint8_t> bytes) {
        code.insert(code.end(), bytes);
        return *this;
    }

    std::vector<uint8_t> code;

private:
    void Dptr(uint16_t address) {
        Bytes({0x90, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
    }
};

inline constexpr uint64_t kMs = fx2::kTicksPerMs;

// Writes (address, code) pieces into RAM with the 0xA0 loader and lets the 8051 go.
inline void Start(fx2::Fx2Board& board,
                  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> pieces) {
    const auto load = [&board](uint16_t address, std::vector<uint8_t> bytes) {
        board.Control({0x40, fx2::REQ_RAM, address, 0, static_cast<uint16_t>(bytes.size())}, bytes,
                      kMs);
    };
    load(fx2::REG_CPUCS, {fx2::CPUCS_8051RES});
    for (auto& [address, bytes] : pieces) {
        load(address, std::move(bytes));
    }
    load(fx2::REG_CPUCS, {0x00});
}

// A program at 0x0000 that ends with SJMP $, run for a millisecond.
inline void RunToEnd(fx2::Fx2Board& board, Program program) {
    Start(board, {{0x0000, program.Halt().code}});
    board.Run(kMs);
}

}  // namespace fx2test
