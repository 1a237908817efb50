#include <gtest/gtest.h>

#include <vector>

#include "Fx2Board.h"
#include "Fx2Program.h"

// The chip's own device before re-enumeration: its descriptors, alternate
// settings, and vendor requests that reach a running firmware.
namespace {

using fx2::Fx2Board;
using fx2::SetupPacket;
using fx2::TransferResult;
using fx2::TransferStatus;
using fx2test::kMs;
using fx2test::Program;
namespace reg = fx2::reg;

std::vector<uint8_t> GetDescriptor(Fx2Board& board, uint16_t value) {
    std::vector<uint8_t> data(512);
    const TransferResult r =
        board.Control({0x80, reg::GET_DESCRIPTOR, value, 0, 512}, data, 1000 * kMs);
    EXPECT_EQ(r.status, TransferStatus::Done) << std::hex << value;
    data.resize(r.length);
    return data;
}

struct Endpoint {
    uint8_t address;
    uint8_t type;
    uint16_t size;
    bool operator==(const Endpoint&) const = default;
};

// The endpoints of each alternate setting, as the configuration lists them.
std::vector<std::vector<Endpoint>> Settings(const std::vector<uint8_t>& config) {
    std::vector<std::vector<Endpoint>> settings;
    for (size_t at = config[0]; at + 1 < config.size(); at += config[at]) {
        if (config[at + 1] == 0x04) {
            EXPECT_EQ(config[at + 3], settings.size()) << "bAlternateSetting in order";
            settings.emplace_back();
        } else if (config[at + 1] == 0x05) {
            settings.back().push_back(
                {config[at + 2], config[at + 3],
                 static_cast<uint16_t>(config[at + 4] | config[at + 5] << 8)});
        }
    }
    return settings;
}

TEST(Fx2DefaultDevice, HasTheFourAlternateSettingsOfTheReference) {
    Fx2Board board;
    const std::vector<uint8_t> high = GetDescriptor(board, 0x0200);
    ASSERT_EQ(high.size(), 171u);
    EXPECT_EQ(high[2] | high[3] << 8, 171);
    EXPECT_EQ(high[4], 1) << "one interface";
    const std::vector<std::vector<Endpoint>> hs = Settings(high);
    ASSERT_EQ(hs.size(), 4u);
    EXPECT_TRUE(hs[0].empty());
    EXPECT_EQ(hs[1], (std::vector<Endpoint>{{0x01, 2, 512},
                                            {0x81, 2, 512},
                                            {0x02, 2, 512},
                                            {0x04, 2, 512},
                                            {0x86, 2, 512},
                                            {0x88, 2, 512}}));
    EXPECT_EQ(hs[2], (std::vector<Endpoint>{{0x01, 3, 64},
                                            {0x81, 3, 64},
                                            {0x02, 3, 512},
                                            {0x04, 2, 512},
                                            {0x86, 3, 512},
                                            {0x88, 2, 512}}));
    EXPECT_EQ(hs[3], (std::vector<Endpoint>{{0x01, 3, 64},
                                            {0x81, 3, 64},
                                            {0x02, 1, 512},
                                            {0x04, 2, 512},
                                            {0x86, 1, 512},
                                            {0x88, 2, 512}}));

    // At full speed every endpoint is 64 bytes.
    const std::vector<uint8_t> full = GetDescriptor(board, 0x0700);
    ASSERT_EQ(full.size(), 171u);
    EXPECT_EQ(full[1], reg::DESCRIPTOR_OTHER_SPEED);
    for (const std::vector<Endpoint>& setting : Settings(full)) {
        for (const Endpoint& ep : setting) {
            EXPECT_EQ(ep.size, 64) << std::hex << unsigned{ep.address};
        }
    }
    const std::vector<uint8_t> qualifier = GetDescriptor(board, 0x0600);
    ASSERT_EQ(qualifier.size(), 10u);
    EXPECT_EQ(qualifier[8], 1) << "one other-speed configuration";
}

TEST(Fx2DefaultDevice, SetInterfaceChoosesAnAlternateSettingTheChipHas) {
    Fx2Board board;
    const auto control = [&board](uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                  std::vector<uint8_t>& data) {
        return board.Control({type, request, value, index, static_cast<uint16_t>(data.size())},
                             data, 1000 * kMs);
    };
    std::vector<uint8_t> none;
    std::vector<uint8_t> alternate(1);
    ASSERT_EQ(control(0x00, reg::SET_CONFIGURATION, 1, 0, none).status, TransferStatus::Done);
    for (uint16_t setting : {3, 1, 2, 0}) {
        EXPECT_EQ(control(0x01, reg::SET_INTERFACE, setting, 0, none).status, TransferStatus::Done);
        EXPECT_EQ(control(0x81, reg::GET_INTERFACE, 0, 0, alternate).status, TransferStatus::Done);
        EXPECT_EQ(alternate[0], setting);
        EXPECT_EQ(board.Alternate(), setting);
    }
    EXPECT_EQ(control(0x01, reg::SET_INTERFACE, 3, 0, none).status, TransferStatus::Done);
    EXPECT_EQ(control(0x01, reg::SET_INTERFACE, 4, 0, none).status, TransferStatus::Stalled);
    EXPECT_EQ(control(0x01, reg::SET_INTERFACE, 0, 1, none).status, TransferStatus::Stalled);
    EXPECT_EQ(board.Alternate(), 3);

    std::string why;
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(board.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Alternate(), 3);
    board.BusReset();
    EXPECT_EQ(board.Alternate(), 0);
}

// Firmware that never re-enumerates and serves vendor OUT requests: on SUDAV it
// arms EP0 for the data stage, waits for it, keeps bRequest, wValue's low byte
// and the data's first two bytes at 0xE020 on, and releases the handshake.
Program OutRequestServer() {
    Program p;
    p.Read(reg::USBIRQ).Bytes({0x30, 0xE0, 0xF9});  // JNB ACC.0 back to the read
    p.Bytes({0x74, reg::USBIRQ_SUDAV, 0xF0});       // clear SUDAV
    p.Write(reg::EP0BCL, 0);
    const size_t wait = p.code.size();
    p.Read(reg::EP0CS);
    p.Bytes({0x20, 0xE1, static_cast<uint8_t>(wait - (p.code.size() + 3))});  // JB ACC.1 (BUSY)
    p.Copy(reg::SETUPDAT + 1, 0xE020)
        .Copy(reg::SETUPDAT + 2, 0xE021)
        .Copy(reg::EP0BUF, 0xE022)
        .Copy(reg::EP0BUF + 1, 0xE023)
        .Write(reg::EP0CS, reg::EP0CS_HSNAK);
    p.Bytes({0x02, 0x00, 0x00});  // LJMP 0
    return p;
}

TEST(Fx2DefaultDevice, VendorRequestsBeforeRenumerationReachARunningFirmware) {
    Fx2Board board;
    std::vector<uint8_t> data = {0x12, 0x34};
    // Held in reset, nobody answers but the chip.
    EXPECT_EQ(board.Control({0x40, 0xA3, 0x1000, 0, 2}, data, 10 * kMs).status,
              TransferStatus::Stalled);
    fx2test::Start(board, {{0x0000, OutRequestServer().code}});
    board.Run(kMs);
    const TransferResult r = board.Control({0x40, 0xA3, 0x1055, 0, 2}, data, 10 * kMs);
    EXPECT_EQ(r.status, TransferStatus::Done);
    EXPECT_EQ(r.length, 2u);
    EXPECT_FALSE(board.Usb().Renumerated());
    const std::vector<uint8_t> seen = {board.Peek(0xE020), board.Peek(0xE021), board.Peek(0xE022),
                                       board.Peek(0xE023)};
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xA3, 0x55, 0x12, 0x34}));
    // The chip still answers the standard requests itself.
    EXPECT_EQ(GetDescriptor(board, 0x0100).size(), 18u);
}

}  // namespace
