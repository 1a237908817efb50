#include "RandomSequence.h"

#include <cstdio>
#include <sstream>

namespace fx2test {

namespace {

constexpr uint8_t kPage = 0x10;  // XDATA page of every MOVX (kXdataFirst)

bool LeftOut(uint8_t op) {
    const unsigned lo = op & 0x0F;
    return lo == 0x01 || op == 0x02 || op == 0x12 || op == 0x22 || op == 0x32 || op == 0x73 ||
           op == 0x83 || op == 0x93 || op == 0xA5;
}

// Operand bytes after the opcode: s a direct address that is read, d one that
// is only written, b bit, i immediate, r relative, w a data pointer value.
const char* Operands(uint8_t op) {
    const unsigned lo = op & 0x0F;
    const unsigned hi = op >> 4;
    if (lo >= 8 || lo == 6 || lo == 7) {
        switch (hi) {
            case 0x7:
                return "i";
            case 0x8:
                return "d";
            case 0xA:
                return "s";
            case 0xB:
                return "ir";
            case 0xD:
                return lo >= 8 ? "r" : "";
            default:
                return "";
        }
    }
    switch (op) {
        case 0x75:
            return "di";
        case 0x43:
        case 0x53:
        case 0x63:
            return "si";
        case 0x85:
            return "sd";
        case 0xB5:
        case 0xD5:
            return "sr";
        case 0xB4:
            return "ir";
        case 0x10:
        case 0x20:
        case 0x30:
            return "br";
        case 0x40:
        case 0x50:
        case 0x60:
        case 0x70:
        case 0x80:
            return "r";
        case 0x90:
            return "w";
        case 0x72:
        case 0x82:
        case 0x92:
        case 0xA2:
        case 0xB2:
        case 0xC2:
        case 0xD2:
        case 0xA0:
        case 0xB0:
            return "b";
        case 0x42:
        case 0x52:
        case 0x62:
        case 0xC0:
            return "s";
        case 0xD0:
        case 0xF5:
            return "d";
        default:
            break;
    }
    if (lo == 0x05) {
        return "s";
    }
    if (lo == 0x04 && hi >= 2 && hi != 8 && hi != 0xA && hi < 0xC) {
        return "i";
    }
    return "";
}

}  // namespace

OracleRun RandomSequence(std::mt19937& rng) {
    const auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
    const auto chance = [&rng](unsigned percent) { return rng() % 100 < percent; };
    std::vector<uint8_t> c;
    const auto source = [&] {
        // Internal RAM, A or B. PSW is not read: after firmware writes PSW, s51
        // keeps the written P until A changes, where the chip's P follows A.
        static constexpr uint8_t kSfrs[] = {0xE0, 0xF0};
        return chance(85) ? static_cast<uint8_t>(byte() & 0x7F) : kSfrs[rng() % 2];
    };
    const auto destination = [&] {
        // As a pure destination PSW switches banks and sets flags.
        return chance(5) ? uint8_t{0xD0} : source();
    };
    const auto bit = [&] {
        // The bit area, ACC, B and PSW bits; not P (see source), not RS0/RS1:
        // s51 switches the bank only when PSW is written as a byte.
        while (true) {
            const uint8_t sfr = static_cast<uint8_t>(0xD0 + (rng() % 3) * 0x10);
            const uint8_t b = chance(70) ? static_cast<uint8_t>(byte() & 0x7F)
                                         : static_cast<uint8_t>(sfr + rng() % 8);
            if (b != 0xD0 && b != 0xD3 && b != 0xD4) {
                return b;
            }
        }
    };

    c.insert(c.end(), {0x75, 0x81, static_cast<uint8_t>(0x80 + (byte() & 0x3F))});  // SP
    c.insert(c.end(), {0x75, 0x92, kPage, 0x75, 0xA0, kPage});  // MPAGE, and P2 for s51
    c.insert(c.end(), {0x90, kPage, byte(), 0x75, 0x86, 0x01, 0x90, kPage, byte()});
    c.insert(c.end(), {0x75, 0x86, static_cast<uint8_t>(byte() & 1)});
    c.insert(c.end(), {0x75, 0xF0, byte(), 0x75, 0xD0, byte()});  // B, PSW
    for (uint8_t r = 0; r < 8; ++r) {
        c.insert(c.end(), {static_cast<uint8_t>(0x78 + r), byte()});
    }
    for (int k = 0; k < 8; ++k) {
        c.insert(c.end(), {0x75, static_cast<uint8_t>(0x20 + (byte() & 0x5F)), byte()});
    }
    c.insert(c.end(), {0x74, byte()});

    const int count = 10 + static_cast<int>(rng() % 21);
    for (int k = 0; k < count; ++k) {
        if (chance(5)) {
            c.insert(c.end(), {0x75, 0x86, static_cast<uint8_t>(byte() & 1)});  // DPS
            continue;
        }
        uint8_t op = byte();
        while (LeftOut(op)) {
            op = byte();
        }
        c.push_back(op);
        for (const char* kind = Operands(op); *kind; ++kind) {
            switch (*kind) {
                case 's':
                    c.push_back(source());
                    break;
                case 'd':
                    c.push_back(destination());
                    break;
                case 'b':
                    c.push_back(bit());
                    break;
                case 'i':
                    c.push_back(byte());
                    break;
                case 'r':
                    c.push_back(0);
                    break;
                case 'w':
                    c.insert(c.end(), {kPage, byte()});
                    break;
            }
        }
    }
    // s51's SFR dump can show a data pointer from before the last DPS switch:
    // both pointers are copied to internal RAM 0x7C-0x7F with DPS at 0.
    c.insert(c.end(), {0x75, 0x86, 0x00, 0x00, 0x85, 0x82, 0x7C, 0x85, 0x83, 0x7D, 0x85, 0x84, 0x7E,
                       0x85, 0x85, 0x7F, 0x80, 0xFE});
    return {c, static_cast<uint16_t>(c.size() - 2)};
}

std::string CodeText(const OracleRun& run) {
    std::string text;
    for (const uint8_t b : run.code) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

OracleRun CodeFromText(const std::string& line) {
    OracleRun run;
    if (line.size() < 4 || line.size() % 2 != 0) {
        return run;
    }
    for (size_t i = 0; i < line.size(); i += 2) {
        run.code.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    run.stopAt = static_cast<uint16_t>(run.code.size() - 2);
    return run;
}

}  // namespace fx2test
