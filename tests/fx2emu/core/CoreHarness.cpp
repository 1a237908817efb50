#include "CoreHarness.h"

#include <algorithm>
#include <cstdio>

#include "FirmwareDownload.h"

namespace fx2test {

namespace {

struct Compared {
    uint8_t address;
    uint8_t mask;  // bits both simulators model alike
};

// IP bit 7 reads 1 on the FX2 and is plain storage in s51; DPS has only bit 0.
// PSW's P always follows A on the chip; s51 leaves it stale after some
// instructions that change A (POP ACC, XCH), so it is left out.
constexpr Compared kCompared[] = {
    {fx2::sfr::SP, 0xFF},     {fx2::sfr::DPL0, 0xFF},  {fx2::sfr::DPH0, 0xFF},
    {fx2::sfr::DPL1, 0xFF},   {fx2::sfr::DPH1, 0xFF},  {fx2::sfr::DPS, 0x01},
    {fx2::sfr::TCON, 0xFF},   {fx2::sfr::TMOD, 0xFF},  {fx2::sfr::TL0, 0xFF},
    {fx2::sfr::TL1, 0xFF},    {fx2::sfr::TH0, 0xFF},   {fx2::sfr::TH1, 0xFF},
    {fx2::sfr::MPAGE, 0xFF},  {fx2::sfr::SCON0, 0xFF}, {fx2::sfr::IE, 0xFF},
    {fx2::sfr::IP, 0x7F},     {fx2::sfr::T2CON, 0xFF}, {fx2::sfr::RCAP2L, 0xFF},
    {fx2::sfr::RCAP2H, 0xFF}, {fx2::sfr::TL2, 0xFF},   {fx2::sfr::TH2, 0xFF},
    {fx2::sfr::PSW, 0xFE},    {fx2::sfr::ACC, 0xFF},   {fx2::sfr::B, 0xFF},
};

std::string Line(const char* what, unsigned address, unsigned core, unsigned s51) {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%02X: core 0x%02X, s51 0x%02X\n", what, address, core,
                  s51);
    return text;
}

}  // namespace

std::vector<uint8_t> LoadHexImage(const std::string& path) {
    std::vector<quorvel::FirmwareRecord> records;
    std::vector<uint8_t> code;
    if (!quorvel::ConvertHexImage(quorvel::ReadWholeFile(path), records)) {
        return code;
    }
    for (const quorvel::FirmwareRecord& r : records) {
        if (code.size() < r.address + r.data.size()) {
            code.resize(r.address + r.data.size());
        }
        std::copy(r.data.begin(), r.data.end(), code.begin() + r.address);
    }
    return code;
}

Snapshot RunOnCore(const OracleRun& run, fx2::Cpu8051Standalone& board, std::string* stop) {
    board.Ram().fill(0);
    std::copy(run.code.begin(), run.code.end(), board.Ram().begin());
    fx2::Cpu8051& cpu = board.Cpu();
    cpu.Reset();
    const fx2::StopReason why = cpu.Run({.instructions = 1'000'000, .stopAt = run.stopAt});
    *stop = why == fx2::StopReason::StopAddress ? ""
            : why == fx2::StopReason::Fault     ? cpu.Fault()
                                                : "the stop address was never reached";
    Snapshot snap;
    for (unsigned i = 0; i < 256; ++i) {
        snap.iram[i] = cpu.Iram(static_cast<uint8_t>(i));
    }
    for (const Compared& c : kCompared) {
        snap.sfr[c.address - 0x80] = cpu.ReadSfr(c.address);
    }
    std::copy_n(board.Ram().begin() + kXdataFirst, snap.xdata.size(), snap.xdata.begin());
    snap.instructions = cpu.Instructions();
    return snap;
}

std::string Differences(const Snapshot& core, const Snapshot& s51, const SfrList& ignored,
                        bool countInstructions) {
    std::string out;
    for (unsigned i = 0; i < 256; ++i) {
        if (core.iram[i] != s51.iram[i]) {
            out += Line("IRAM", i, core.iram[i], s51.iram[i]);
        }
    }
    for (const Compared& c : kCompared) {
        if (std::find(ignored.begin(), ignored.end(), c.address) != ignored.end()) {
            continue;
        }
        const unsigned a = core.sfr[c.address - 0x80] & c.mask;
        const unsigned b = s51.sfr[c.address - 0x80] & c.mask;
        if (a != b) {
            out += Line("SFR", c.address, a, b);
        }
    }
    for (unsigned i = 0; i < core.xdata.size(); ++i) {
        if (core.xdata[i] != s51.xdata[i]) {
            out += Line("XDATA", kXdataFirst + i, core.xdata[i], s51.xdata[i]);
        }
    }
    if (countInstructions && core.instructions != s51.instructions) {
        out += "instructions: core " + std::to_string(core.instructions) + ", s51 " +
               std::to_string(s51.instructions) + '\n';
    }
    return out;
}

}  // namespace fx2test
