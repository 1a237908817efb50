#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fx2Board.h"
#include "Fx2Program.h"

// Endpoints 1-8, their flags and interrupts, the autopointers and the frame
// counter, as firmware and the host see them.
namespace {

using fx2::Fx2Board;
using fx2::PacketResult;
using fx2::PacketStatus;
using fx2test::kMs;
using fx2test::Program;
namespace reg = fx2::reg;

constexpr uint16_t kScratch = 0xE000;
constexpr uint16_t kEp6FifoBuf = reg::EP2FIFOBUF + 0x800;
constexpr uint16_t kEp6Bch = reg::EP2BCH + 8;
constexpr uint16_t kEp6Bcl = reg::EP2BCH + 9;
constexpr uint16_t kEp2Bcl = reg::EP2BCH + 1;
constexpr uint16_t kEp6Cs = reg::EP2CS + 2;
constexpr uint16_t kEp4Cfg = reg::EP2CFG + 1;
constexpr uint16_t kEp6Cfg = reg::EP2CFG + 2;
constexpr uint16_t kEp6FifoFlgs = reg::EP2FIFOFLGS + 2;

// Firmware commits an IN packet of these bytes on EP6.
Program& CommitEp6(Program& p, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        p.Write(static_cast<uint16_t>(kEp6FifoBuf + i), bytes[i]);
    }
    return p.Write(kEp6Bch, 0).Write(kEp6Bcl, static_cast<uint8_t>(bytes.size()));
}

std::vector<uint8_t> Scratch(const Fx2Board& board, size_t n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(board.Peek(static_cast<uint16_t>(kScratch + i)));
    }
    return bytes;
}

PacketResult In(Fx2Board& board, uint8_t endpoint, std::vector<uint8_t>& data) {
    data.assign(1024, 0xEE);
    const PacketResult r = board.InPacket(endpoint, data);
    data.resize(r.length);
    return r;
}

// ---- Registers, as firmware reads them

struct RegisterCase {
    const char* name;
    Program program;  // leaves what it checks at 0xE000 on
    std::vector<uint8_t> expected;
};

void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2EndpointRegisters : public testing::TestWithParam<RegisterCase> {};

TEST_P(Fx2EndpointRegisters, ReadAsTheReferenceSays) {
    const RegisterCase& c = GetParam();
    Fx2Board board;
    fx2test::RunToEnd(board, c.program);
    ASSERT_EQ(board.Cpu().Fault(), "");
    EXPECT_EQ(Scratch(board, c.expected.size()), c.expected);
}

Program AfterReset() {
    Program p;
    uint16_t to = kScratch;
    for (const uint16_t address : {reg::EP1OUTCFG, reg::EP1INCFG, reg::EP2CFG, kEp4Cfg, kEp6Cfg,
                                   reg::EP8CFG, reg::EP2CS, kEp6Cs, reg::EP1OUTCS, reg::EP1INCS,
                                   reg::REVCTL, reg::REVID, reg::EP2FIFOFLGS, kEp6FifoFlgs}) {
        p.Copy(address, to++);
    }
    for (const uint8_t sfr : {reg::EP2468STAT, reg::EP24FIFOFLGS, reg::EP68FIFOFLGS, reg::EP01STAT,
                              reg::AUTOPTRSETUP}) {
        p.CopySfr(sfr, to++);
    }
    return p;
}

Program CommitsOnEp6(unsigned commits) {
    Program p;
    for (unsigned i = 0; i < commits; ++i) {
        CommitEp6(p, {static_cast<uint8_t>(i)});
    }
    return p.Copy(kEp6Cs, kScratch)
        .CopySfr(reg::EP2468STAT, kScratch + 1)
        .CopySfr(reg::EP68FIFOFLGS, kScratch + 2);
}

// EP2 as an IN endpoint with this BUF setting, committed `commits` times.
Program Ep2InBuffered(uint8_t buf, unsigned commits) {
    Program p;
    p.Write(reg::EP2CFG, static_cast<uint8_t>(0xE0 | buf));
    for (unsigned i = 0; i < commits; ++i) {
        p.Write(reg::EP2BCH, 0).Write(kEp2Bcl, 1);
    }
    return p.Copy(reg::EP2CS, kScratch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fx2EndpointRegisters,
    testing::Values(
        // EP1 and EP2/4 bulk OUT, EP6/8 bulk IN, 512 bytes, double; all empty.
        RegisterCase{"AfterReset",
                     AfterReset(),
                     {0xA0, 0xA0, 0xA2, 0xA0, 0xE2, 0xE0, 0x04, 0x04, 0x00, 0x00, 0x00, 0x01,
                      reg::FIFO_EF, reg::FIFO_EF, 0x55, 0x22, 0x22, 0x00, 0x06}},
        RegisterCase{"OneCommitLeavesEp6NeitherEmptyNorFull", CommitsOnEp6(1), {0x10, 0x45, 0x20}},
        RegisterCase{"TwoCommitsFillDoubleBufferedEp6", CommitsOnEp6(2), {0x28, 0x65, 0x21}},
        RegisterCase{"TripleBufferingTakesThree", Ep2InBuffered(0x03, 3), {0x38}},
        RegisterCase{"QuadBufferingTakesFour", Ep2InBuffered(0x00, 3), {0x30}},
        RegisterCase{"QuadBufferingFullAfterFour", Ep2InBuffered(0x00, 4), {0x48}},
        RegisterCase{"ACommitOnAFullEndpointIsLost", CommitsOnEp6(3), {0x28, 0x65, 0x21}},
        RegisterCase{"FifoResetEmptiesAnEndpoint",
                     [] {
                         Program p;
                         CommitEp6(p, {1, 2});
                         return p.Write(reg::FIFORESET, reg::FIFORESET_NAKALL)
                             .Write(reg::FIFORESET, 0x06)
                             .Write(reg::FIFORESET, 0x00)
                             .Copy(kEp6Cs, kScratch);
                     }(),
                     {0x04}},
        RegisterCase{"StallIsKeptBesideTheFlags",
                     Program().Write(reg::EP2CS, 0xFF).Copy(reg::EP2CS, kScratch),
                     {0x05}},
        RegisterCase{"Ep1InBcArmsEp1In",
                     Program()
                         .Write(reg::EP1INBC, 5)
                         .Copy(reg::EP1INCS, kScratch)
                         .CopySfr(reg::EP01STAT, kScratch + 1)
                         .Copy(reg::EP1INBC, kScratch + 2),
                     {reg::EPCS_BUSY, reg::EP01STAT_EP1INBSY, 5}},
        RegisterCase{"AnyEp1OutBcWriteArmsEp1Out",
                     Program()
                         .Write(reg::EP1OUTBC, 0)
                         .Copy(reg::EP1OUTCS, kScratch)
                         .CopySfr(reg::EP01STAT, kScratch + 1),
                     {reg::EPCS_BUSY, reg::EP01STAT_EP1OUTBSY}},
        RegisterCase{"Ep4HasNeitherSizeNorBuffering",
                     Program().Write(kEp4Cfg, 0xAB).Copy(kEp4Cfg, kScratch),
                     {0xA0}},
        RegisterCase{"RevctlKeepsItsTwoBits",
                     Program().Write(reg::REVCTL, 0xFF).Copy(reg::REVCTL, kScratch),
                     {0x03}},
        RegisterCase{"EpxFifoFlgsIsReadOnly",
                     Program().Write(kEp6FifoFlgs, 0x01).Copy(kEp6FifoFlgs, kScratch),
                     {reg::FIFO_EF}},
        // Autopointer 1 reads on through the scratch RAM.
        RegisterCase{"Autopointer1ReadsAndIncrements",
                     Program()
                         .Write(0xE080, 0x11)
                         .Write(0xE081, 0x22)
                         .WriteSfr(reg::AUTOPTRSETUP, 0x07)
                         .WriteSfr(reg::AUTOPTRH1, 0xE0)
                         .WriteSfr(reg::AUTOPTRL1, 0x80)
                         .Copy(reg::XAUTODAT1, kScratch)
                         .Copy(reg::XAUTODAT1, kScratch + 1)
                         .CopySfr(reg::AUTOPTRH1, kScratch + 2)
                         .CopySfr(reg::AUTOPTRL1, kScratch + 3),
                     {0x11, 0x22, 0xE0, 0x82}},
        // Autopointer 2 writes into an endpoint buffer, as the scope firmware does.
        RegisterCase{"Autopointer2WritesIntoEp6FifoBuf",
                     Program()
                         .WriteSfr(reg::AUTOPTRSETUP, 0x07)
                         .WriteSfr(reg::AUTOPTRH2, 0xF8)
                         .WriteSfr(reg::AUTOPTRL2, 0x00)
                         .Write(reg::XAUTODAT2, 0xAA)
                         .Write(reg::XAUTODAT2, 0xBB)
                         .Copy(kEp6FifoBuf, kScratch)
                         .Copy(kEp6FifoBuf + 1, kScratch + 1)
                         .CopySfr(reg::AUTOPTRL2, kScratch + 2),
                     {0xAA, 0xBB, 0x02}},
        RegisterCase{"AutopointerWithoutIncrementStays",
                     Program()
                         .Write(0xE080, 0x33)
                         .WriteSfr(reg::AUTOPTRSETUP, reg::AUTOPTRSETUP_APTREN)
                         .WriteSfr(reg::AUTOPTRH1, 0xE0)
                         .WriteSfr(reg::AUTOPTRL1, 0x80)
                         .Copy(reg::XAUTODAT1, kScratch)
                         .Copy(reg::XAUTODAT1, kScratch + 1)
                         .CopySfr(reg::AUTOPTRL1, kScratch + 2),
                     {0x33, 0x33, 0x80}},
        RegisterCase{"AutopointerWrapsAtTheTopOfMemory",
                     Program()
                         .WriteSfr(reg::AUTOPTRSETUP, 0x07)
                         .WriteSfr(reg::AUTOPTRH1, 0xFF)
                         .WriteSfr(reg::AUTOPTRL1, 0xFF)
                         .Copy(reg::XAUTODAT1, kScratch + 2)
                         .CopySfr(reg::AUTOPTRH1, kScratch)
                         .CopySfr(reg::AUTOPTRL1, kScratch + 1),
                     {0x00, 0x00}},
        RegisterCase{"WithoutAptrenXautodatIsAPlainByte",
                     Program()
                         .Write(0xE080, 0x44)
                         .WriteSfr(reg::AUTOPTRSETUP, 0x06)
                         .WriteSfr(reg::AUTOPTRH1, 0xE0)
                         .WriteSfr(reg::AUTOPTRL1, 0x80)
                         .Write(reg::XAUTODAT1, 0x5A)
                         .Copy(reg::XAUTODAT1, kScratch)
                         .Copy(0xE080, kScratch + 1)
                         .CopySfr(reg::AUTOPTRL1, kScratch + 2),
                     {0x5A, 0x44, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Endpoints, RevidIsTheSiliconChosenAtPlugTime) {
    for (const auto& [revision, revid] :
         {std::pair{fx2::Fx2Revision::Fx2lp, 0x01}, std::pair{fx2::Fx2Revision::Fx2, 0x04}}) {
        Fx2Board board({}, {}, revision);
        fx2test::RunToEnd(board, Program().Write(reg::REVID, 0xFF).Copy(reg::REVID, kScratch));
        EXPECT_EQ(board.Peek(kScratch), revid);
        std::string why;
        std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(board.Save(), &why);
        ASSERT_TRUE(loaded) << why;
        EXPECT_EQ(loaded->Save(), board.Save());
    }
}

// ---- The host's packets

TEST(Fx2Endpoints, InNaksUntilFirmwareCommitsThenSendsTheByteCount) {
    Fx2Board board;
    std::vector<uint8_t> data;
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Nak);
    Program p;
    fx2test::RunToEnd(board, CommitEp6(p, {1, 2, 3}));
    const PacketResult r = In(board, 0x86, data);
    EXPECT_EQ(r.status, PacketStatus::Ack);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Nak);
}

TEST(Fx2Endpoints, DoubleBufferedInAlternatesItsBuffers) {
    Fx2Board board;
    Program p;
    CommitEp6(p, {0x11, 0x12});
    CommitEp6(p, {0x22});  // the window now shows the second buffer
    fx2test::RunToEnd(board, p);
    std::vector<uint8_t> data;
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Ack);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x11, 0x12}));
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Ack);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x22}));
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Nak);
}

TEST(Fx2Endpoints, DoubleBufferedOutTakesTwoPacketsAndFirmwareReadsThemInOrder) {
    Fx2Board board;
    const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5}, third = {6};
    EXPECT_EQ(board.OutPacket(0x02, first).status, PacketStatus::Ack);
    EXPECT_EQ(board.OutPacket(0x02, second).status, PacketStatus::Ack);
    EXPECT_EQ(board.OutPacket(0x02, third).status, PacketStatus::Nak) << "both buffers hold data";
    // Firmware reads the first packet and its count, hands the buffer back (SKIP),
    // then reads the second from the same window.
    fx2test::RunToEnd(board, Program()
                                 .Copy(reg::EP2CS, kScratch)
                                 .Copy(kEp2Bcl, kScratch + 1)
                                 .Copy(reg::EP2FIFOBUF + 2, kScratch + 2)
                                 .Write(kEp2Bcl, reg::BCL_SKIP)
                                 .Copy(kEp2Bcl, kScratch + 3)
                                 .Copy(reg::EP2FIFOBUF + 1, kScratch + 4)
                                 .Copy(reg::EP2CS, kScratch + 5));
    EXPECT_EQ(Scratch(board, 6), (std::vector<uint8_t>{0x28, 3, 3, 2, 5, 0x10}));
    EXPECT_EQ(board.OutPacket(0x02, third).status, PacketStatus::Ack);
    EXPECT_EQ(board.OutPacket(0x02, third).status, PacketStatus::Nak);
}

TEST(Fx2Endpoints, NoAutoArmLeavesOutBuffersToFirmwareAfterAFifoReset) {
    Fx2Board board;
    fx2test::RunToEnd(board, Program()
                                 .Write(reg::REVCTL, 0x03)
                                 .Write(reg::FIFORESET, reg::FIFORESET_NAKALL)
                                 .Write(reg::FIFORESET, 0x02)
                                 .Write(reg::FIFORESET, 0x00));
    const std::vector<uint8_t> packet = {9};
    EXPECT_EQ(board.OutPacket(0x02, packet).status, PacketStatus::Nak);
    fx2test::RunToEnd(board, Program().Write(reg::OUTPKTEND, reg::BCL_SKIP | 0x02));
    EXPECT_EQ(board.OutPacket(0x02, packet).status, PacketStatus::Ack);
    EXPECT_EQ(board.OutPacket(0x02, packet).status, PacketStatus::Nak) << "one buffer was armed";
}

TEST(Fx2Endpoints, NakAllHoldsOffTheHostUntilCleared) {
    Fx2Board board;
    Program p;
    CommitEp6(p, {7});
    fx2test::RunToEnd(board, p.Write(reg::FIFORESET, reg::FIFORESET_NAKALL));
    std::vector<uint8_t> data;
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Nak);
    fx2test::RunToEnd(board, Program().Write(reg::FIFORESET, 0x00));
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Ack);
}

TEST(Fx2Endpoints, Endpoint1MovesUpTo64BytesEachWay) {
    Fx2Board board;
    const std::vector<uint8_t> packet = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(board.OutPacket(0x01, packet).status, PacketStatus::Nak) << "EP1 OUT starts unarmed";
    fx2test::RunToEnd(board, Program().Write(reg::EP1OUTBC, 0));
    EXPECT_EQ(board.OutPacket(0x01, packet).status, PacketStatus::Ack);
    EXPECT_EQ(board.OutPacket(0x01, packet).status, PacketStatus::Nak);
    // Firmware echoes the packet on EP1 IN.
    Program echo;
    echo.Copy(reg::EP1OUTBC, kScratch);
    for (uint16_t i = 0; i < 3; ++i) {
        echo.Copy(static_cast<uint16_t>(reg::EP1OUTBUF + i),
                  static_cast<uint16_t>(reg::EP1INBUF + i));
    }
    fx2test::RunToEnd(board, echo.Write(reg::EP1INBC, 3));
    EXPECT_EQ(board.Peek(kScratch), 3);
    std::vector<uint8_t> data;
    EXPECT_EQ(In(board, 0x81, data).status, PacketStatus::Ack);
    EXPECT_EQ(data, packet);
    EXPECT_EQ(In(board, 0x81, data).status, PacketStatus::Nak);
}

struct RefusalCase {
    const char* name;
    Program setup;
    uint8_t endpoint;
    size_t length;  // of an OUT packet; IN when the endpoint says so
    PacketStatus expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2EndpointRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Fx2EndpointRefusals, AnswerAsTheChipWould) {
    const RefusalCase& c = GetParam();
    Fx2Board board;
    fx2test::RunToEnd(board, c.setup);
    if (c.endpoint & 0x80) {
        std::vector<uint8_t> data;
        EXPECT_EQ(In(board, c.endpoint, data).status, c.expected);
    } else {
        const std::vector<uint8_t> packet(c.length, 0x5A);
        EXPECT_EQ(board.OutPacket(c.endpoint, packet).status, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fx2EndpointRefusals,
    testing::Values(
        RefusalCase{"StalledOut", Program().Write(reg::EP2CS, reg::EPCS_STALL), 0x02, 1,
                    PacketStatus::Stall},
        RefusalCase{"StalledIn", CommitsOnEp6(1).Write(kEp6Cs, reg::EPCS_STALL), 0x86, 0,
                    PacketStatus::Stall},
        RefusalCase{"StalledEp1In",
                    Program().Write(reg::EP1INBC, 1).Write(reg::EP1INCS, reg::EPCS_STALL), 0x81, 0,
                    PacketStatus::Stall},
        RefusalCase{"InOnAnOutEndpoint", Program(), 0x82, 0, PacketStatus::NoEndpoint},
        RefusalCase{"OutOnAnInEndpoint", Program(), 0x06, 1, PacketStatus::NoEndpoint},
        RefusalCase{"NoEndpoint3", Program(), 0x03, 1, PacketStatus::NoEndpoint},
        RefusalCase{"NoEndpoint0x96", Program(), 0x96, 0, PacketStatus::NoEndpoint},
        RefusalCase{"NotValid", Program().Write(reg::EP2CFG, 0x22), 0x02, 1,
                    PacketStatus::NoEndpoint},
        RefusalCase{"Ep1NotValid", Program().Write(reg::EP1OUTCFG, 0x20).Write(reg::EP1OUTBC, 0),
                    0x01, 1, PacketStatus::NoEndpoint},
        RefusalCase{"LongerThanEp1", Program().Write(reg::EP1OUTBC, 0), 0x01, 65,
                    PacketStatus::Overflow},
        RefusalCase{"LongerThanA512ByteBuffer", Program(), 0x02, 513, PacketStatus::Overflow},
        RefusalCase{"A1024ByteBufferTakesIt", Program().Write(reg::EP2CFG, 0xAA), 0x02, 1024,
                    PacketStatus::Ack},
        RefusalCase{"IsochronousInWithNothingSendsNoData", Program().Write(kEp6Cfg, 0xD2), 0x86, 0,
                    PacketStatus::Ack},
        RefusalCase{"OffTheBus", Program().Write(reg::USBCS, reg::USBCS_DISCON), 0x02, 1,
                    PacketStatus::Gone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Endpoints, InLongerThanTheHostsBufferOverflowsAndIsGone) {
    Fx2Board board;
    Program p;
    fx2test::RunToEnd(board, CommitEp6(p, {1, 2, 3, 4}));
    std::vector<uint8_t> small(2);
    EXPECT_EQ(board.InPacket(0x86, small).status, PacketStatus::Overflow);
    std::vector<uint8_t> data;
    EXPECT_EQ(In(board, 0x86, data).status, PacketStatus::Nak);
}

// ---- Interrupts: INT2 and INT4 with the vector firmware reads

// LJMP to 0x0100; the INT2 handler at 0x0043 and the INT4 handler at 0x0053
// keep INT2IVEC / INT4IVEC and the request registers, clear EXIF and return.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> WithHandlers(Program main) {
    Program int2;
    int2.Copy(reg::INT2IVEC, kScratch + 0x10)
        .Copy(reg::IBNIRQ, kScratch + 0x11)
        .WriteSfr(reg::INT2CLR, 0)
        .Reti();
    Program int4;
    int4.Copy(reg::INT4IVEC, kScratch + 0x18)
        .Copy(reg::EP2FIFOIE + 1, kScratch + 0x19)
        .WriteSfr(reg::INT4CLR, 0)
        .Reti();
    return {{0x0000, {0x02, 0x01, 0x00}}, {0x0043, {0x02, 0x02, 0x00}},  // LJMP 0x0200
            {0x0053, {0x02, 0x03, 0x00}},                                // LJMP 0x0300
            {0x0100, main.Halt().code},   {0x0200, int2.code},          {0x0300, int4.code}};
}

struct InterruptCase {
    const char* name;
    Program setup;
    uint16_t enable;  // EPIE, NAKIE, IBNIE, USBERRIE
    uint8_t bits;
    std::function<void(Fx2Board&)> host;
    uint8_t vector;
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class Fx2EndpointInterrupts : public testing::TestWithParam<InterruptCase> {};

TEST_P(Fx2EndpointInterrupts, ReachTheInt2HandlerWithTheirVector) {
    const InterruptCase& c = GetParam();
    Fx2Board board;
    Program main = c.setup;
    main.Write(c.enable, c.bits);
    if (c.enable == reg::IBNIE) {
        main.Write(reg::NAKIE, reg::NAKIRQ_IBN);
    }
    CommitEp6(main, {1});
    main.WriteSfr(fx2::sfr::EIE, 0x01).WriteSfr(fx2::sfr::IE, fx2::sfr::IE_EA);
    fx2test::Start(board, WithHandlers(main));
    board.Run(kMs / 2);
    ASSERT_EQ(board.Peek(kScratch + 0x10), 0) << "no request yet";
    c.host(board);
    board.Run(kMs / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x10), c.vector);
    if (c.enable == reg::IBNIE) {
        EXPECT_EQ(board.Peek(kScratch + 0x11), c.bits);
    }
}

void TakeIn(Fx2Board& board, uint8_t endpoint) {
    std::vector<uint8_t> data;
    In(board, endpoint, data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fx2EndpointInterrupts,
    testing::Values(
        InterruptCase{"Ep6PacketSent", Program(), reg::EPIE, 0x40,
                      [](Fx2Board& b) { TakeIn(b, 0x86); }, 0x38},
        InterruptCase{"Ep2PacketReceived", Program(), reg::EPIE, 0x10,
                      [](Fx2Board& b) { b.OutPacket(0x02, std::vector<uint8_t>{1}); }, 0x30},
        InterruptCase{"Ep1OutPacketNakked", Program(), reg::NAKIE, 0x08,
                      [](Fx2Board& b) { b.OutPacket(0x01, std::vector<uint8_t>{1}); }, 0x4C},
        InterruptCase{"Ep8InNakked", Program(), reg::IBNIE, 0x20,
                      [](Fx2Board& b) { TakeIn(b, 0x88); }, 0x40},
        // Isochronous OUT with no buffer armed: no handshake, the packet is lost.
        InterruptCase{"IsochronousOutLost",
                      Program().Write(reg::REVCTL, reg::REVCTL_NOAUTOARM).Write(reg::EP2CFG, 0x92),
                      reg::USBERRIE, reg::USBERRIRQ_ISOEP2,
                      [](Fx2Board& b) { b.OutPacket(0x02, std::vector<uint8_t>{1}); }, 0x70}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx2Endpoints, IbnIsOnlyRequestedForEnabledEndpoints) {
    Fx2Board board;
    fx2test::RunToEnd(board, Program().Write(reg::IBNIE, 0x10));  // EP6 only
    TakeIn(board, 0x88);
    fx2test::RunToEnd(board, Program().Copy(reg::IBNIRQ, kScratch).Copy(reg::NAKIRQ, kScratch + 1));
    EXPECT_EQ(Scratch(board, 2), (std::vector<uint8_t>{0x00, 0x00}));
    TakeIn(board, 0x86);
    fx2test::RunToEnd(board, Program()
                                 .Copy(reg::IBNIRQ, kScratch)
                                 .Copy(reg::NAKIRQ, kScratch + 1)
                                 .Write(reg::IBNIRQ, 0xFF)
                                 .Write(reg::NAKIRQ, 0xFF)
                                 .Copy(reg::IBNIRQ, kScratch + 2)
                                 .Copy(reg::NAKIRQ, kScratch + 3));
    EXPECT_EQ(Scratch(board, 4), (std::vector<uint8_t>{0x10, reg::NAKIRQ_IBN, 0, 0}));
}

TEST(Fx2Endpoints, FullFifoFlagRaisesInt4WithItsVector) {
    Fx2Board board;
    Program main;
    main.Write(reg::INTSETUP, reg::INTSETUP_INT4SRC)
        .Write(reg::EP2FIFOIE, reg::FIFO_FF)
        .WriteSfr(fx2::sfr::EIE, 0x04)
        .WriteSfr(fx2::sfr::IE, fx2::sfr::IE_EA);
    fx2test::Start(board, WithHandlers(main));
    board.Run(kMs / 2);
    board.OutPacket(0x02, std::vector<uint8_t>{1});
    board.Run(kMs / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x18), 0) << "one buffer of two is not full";
    board.OutPacket(0x02, std::vector<uint8_t>{2});
    board.Run(kMs / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x18), 0xA0) << "EP2FF, the ninth INT4 source";
    EXPECT_EQ(board.Peek(kScratch + 0x19), reg::FIFO_FF);
}

// INTSETUP.AV4EN: the chip puts INT4IVEC in the low byte of the LJMP at 0x0053,
// so the full flag's jump lands at 0x03A0 instead of the handler at 0x0300.
TEST(Fx2Endpoints, AutovectoredInt4JumpsThroughItsVector) {
    Fx2Board board;
    Program main;
    main.Write(reg::INTSETUP, reg::INTSETUP_INT4SRC | reg::INTSETUP_AV4EN)
        .Write(reg::EP2FIFOIE, reg::FIFO_FF)
        .WriteSfr(fx2::sfr::EIE, 0x04)
        .WriteSfr(fx2::sfr::IE, fx2::sfr::IE_EA);
    Program ff;
    ff.Write(kScratch + 0x1A, 0x5A).WriteSfr(reg::INT4CLR, 0).Reti();
    auto code = WithHandlers(main);
    code.push_back({0x03A0, ff.code});
    fx2test::Start(board, code);
    board.Run(kMs / 2);
    board.OutPacket(0x02, std::vector<uint8_t>{1});
    board.OutPacket(0x02, std::vector<uint8_t>{2});
    board.Run(kMs / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x1A), 0x5A) << "the EP2FF entry of the jump table ran";
    EXPECT_EQ(board.Peek(kScratch + 0x18), 0) << "the plain INT4 handler ran";
}

TEST(Fx2Endpoints, FifoFlagsReachInt4OnlyWhenInt4SrcSaysSo) {
    Fx2Board board;
    Program main;
    main.Write(reg::EP2FIFOIE, reg::FIFO_FF)
        .WriteSfr(fx2::sfr::EIE, 0x04)
        .WriteSfr(fx2::sfr::IE, fx2::sfr::IE_EA);
    fx2test::Start(board, WithHandlers(main));
    board.Run(kMs / 2);
    board.OutPacket(0x02, std::vector<uint8_t>{1});
    board.OutPacket(0x02, std::vector<uint8_t>{2});
    board.Run(kMs / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x18), 0) << "INT4 is the pin";
}

// ---- Start of frame

TEST(Fx2Endpoints, StartOfFrameRequestsInt2EveryMicroframeOnTheBus) {
    Fx2Board board;
    Program main;
    main.Write(reg::USBIE, reg::USBIRQ_SOF)
        .WriteSfr(fx2::sfr::EIE, 0x01)
        .WriteSfr(fx2::sfr::IE, fx2::sfr::IE_EA);
    fx2test::Start(board, WithHandlers(main));
    board.Run(fx2::kTicksPerMicroframe / 2);
    EXPECT_EQ(board.Peek(kScratch + 0x10), 0) << "no SOF yet";
    board.Run(fx2::kTicksPerMicroframe);
    EXPECT_EQ(board.Peek(kScratch + 0x10), 0x04);

    Fx2Board off;
    fx2test::Start(off, WithHandlers(Program(main).Write(reg::USBCS, reg::USBCS_DISCON)));
    off.Run(10 * fx2::kTicksPerMicroframe);
    EXPECT_EQ(off.Peek(kScratch + 0x10), 0) << "no SOF off the bus";
}

TEST(Fx2Endpoints, FrameCountersFollowBoardTime) {
    // Firmware keeps copying USBFRAMEH/L and MICROFRAME.
    Program loop;
    loop.Copy(reg::USBFRAMEH, kScratch)
        .Copy(reg::USBFRAMEL, kScratch + 1)
        .Copy(reg::MICROFRAME, kScratch + 2);
    loop.Bytes({0x80, static_cast<uint8_t>(-static_cast<int>(loop.code.size()) - 2)});
    struct Case {
        uint64_t microframes;
        std::vector<uint8_t> expected;
    };
    for (const Case& c : {Case{8 * 10 + 3, {0x00, 10, 3}}, Case{8 * 300 + 7, {0x01, 0x2C, 7}},
                          Case{8 * 2049, {0x00, 1, 0}}}) {
        Fx2Board board;
        fx2test::Start(board, {{0x0000, loop.code}});
        // Halfway into the microframe, well after the loop's last copy began in it.
        board.Run(c.microframes * fx2::kTicksPerMicroframe + fx2::kTicksPerMicroframe / 2);
        EXPECT_EQ(Scratch(board, 3), c.expected) << c.microframes;
    }
}

// ---- Saved state

TEST(Fx2Endpoints, ARestoredBoardCarriesOnWithItsEndpoints) {
    Fx2Board board;
    Program p;
    CommitEp6(p, {0x61, 0x62});
    fx2test::RunToEnd(board, p.WriteSfr(reg::AUTOPTRSETUP, 0x07)
                                 .WriteSfr(reg::AUTOPTRH2, 0xE1)
                                 .WriteSfr(reg::AUTOPTRL2, 0x23)
                                 .Write(reg::EP1OUTBC, 0));
    board.OutPacket(0x02, std::vector<uint8_t>{0x21, 0x22, 0x23});
    std::string why;
    std::unique_ptr<Fx2Board> loaded = Fx2Board::Load(board.Save(), &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->Save(), board.Save());
    std::vector<uint8_t> data;
    EXPECT_EQ(In(*loaded, 0x86, data).status, PacketStatus::Ack);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x61, 0x62}));
    EXPECT_EQ(loaded->OutPacket(0x01, std::vector<uint8_t>{5}).status, PacketStatus::Ack);
    fx2test::RunToEnd(*loaded, Program()
                                   .Copy(kEp2Bcl, kScratch)
                                   .Copy(reg::EP2FIFOBUF + 2, kScratch + 1)
                                   .CopySfr(reg::AUTOPTRL2, kScratch + 2));
    EXPECT_EQ(Scratch(*loaded, 3), (std::vector<uint8_t>{3, 0x23, 0x23}));

    // A file of version 4 has no endpoints' lines: they are as after reset.
    std::string older = board.Save();
    older.replace(0, older.find('\n'), "fx2-board 4");
    const size_t endpoints = older.find("\nendpoints ");
    older.erase(endpoints, older.find('\n', older.find("\nalternate ") + 1) - endpoints);
    loaded = Fx2Board::Load(older, &why);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(In(*loaded, 0x86, data).status, PacketStatus::Nak);
    EXPECT_EQ(loaded->OutPacket(0x01, std::vector<uint8_t>{5}).status, PacketStatus::Nak);

    std::string damaged = board.Save();
    damaged.replace(damaged.find("\nendpoint "), 10, "\nendpoint X");
    EXPECT_FALSE(Fx2Board::Load(damaged, &why));
    EXPECT_NE(why.find("bad state of endpoint 2"), std::string::npos) << why;
}

}  // namespace
