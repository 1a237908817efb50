#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "Fx2Registers.h"
#include "Fx2Text.h"

namespace fx2 {

class Fx2Usb;

// What the endpoints need from the rest of the chip besides the USB engine's INT2.
class Fx2EndpointsChip {
public:
    virtual void RaiseInt4() = 0;

protected:
    ~Fx2EndpointsChip() = default;
};

// How the chip answered one bulk, interrupt or isochronous packet of the host.
enum class PacketStatus {
    Ack,         // data went through (length bytes)
    Nak,         // no buffer armed (IN) or free (OUT): the host tries again later
    Stall,       // EPxCS.STALL
    NoEndpoint,  // not valid in EPxCFG, or the other direction
    Overflow,    // IN: the packet is longer than the host's buffer; OUT: than the endpoint's
    Gone,        // the board is off the bus
};

struct PacketResult {
    PacketStatus status = PacketStatus::Ack;
    size_t length = 0;
};

// Endpoints 1, 2, 4, 6 and 8 as both sides see them: their registers, buffers
// and flags to firmware (XDATA and SFRs), packets to the host; their requests
// go to the USB engine's INT2 and to INT4 (the FIFO flags).
//
// An endpoint of 2-8 has two to four buffers in a ring: from `first`, `packets`
// buffers hold data (IN: committed, waiting for the host; OUT: received,
// waiting for the 8051), then `armed` more (OUT only) wait for the host's data;
// the rest are the 8051's. EPxFIFOBUF shows the 8051's buffer: the oldest
// received one (OUT) or the one after the last committed (IN).
class Fx2Endpoints {
public:
    Fx2Endpoints(Fx2Usb& usb, Fx2EndpointsChip& chip);

    // The XDATA and SFR addresses the address map gives the endpoints.
    uint8_t Read(uint16_t address);
    void Write(uint16_t address, uint8_t value);
    uint8_t ReadSfr(uint8_t address) const;

    // The host's packets. endpoint is the address: 0x01 EP1 OUT, 0x81 EP1 IN,
    // 0x02/0x82 to 0x08/0x88.
    PacketResult In(uint8_t endpoint, std::span<uint8_t> data);
    PacketResult Out(uint8_t endpoint, std::span<const uint8_t> data);
    // INT4IVEC: the vector of the lowest pending FIFO flag request.
    uint8_t Int4Vector() const;

    std::string Save() const;
    // Reads what Save wrote; empty on success, else why the text was refused.
    std::string Load(text::Lines& in);

private:
    static constexpr unsigned kLarge = 4;  // endpoints 2, 4, 6, 8
    static constexpr unsigned kMaxBuffers = 4;
    static constexpr size_t kBufferSize = 1024;

    struct Large {
        uint8_t cfg = 0;
        uint8_t cs = 0;  // STALL only; the rest is computed
        uint8_t bch = 0;
        uint8_t bcl = 0;  // last written (IN)
        uint8_t fifoCfg = 0;
        uint8_t fifoIe = 0;
        uint8_t fifoIrq = 0;
        uint8_t flags = 0;  // FF/EF as last seen, for their edges
        unsigned first = 0;
        unsigned packets = 0;
        unsigned armed = 0;
        std::array<uint16_t, kMaxBuffers> count{};
        std::array<std::array<uint8_t, kBufferSize>, kMaxBuffers> buffer{};
    };
    struct Small {
        uint8_t cfg = 0;
        uint8_t cs = 0;  // STALL only
        uint8_t bc = 0;
        bool armed = false;
        std::array<uint8_t, reg::EP1BUF_SIZE> buffer{};
    };

    // 0-3 for endpoints 2, 4, 6, 8; -1 for any other number.
    static int LargeIndex(unsigned endpointNumber);
    static bool IsIn(const Large& ep) { return (ep.cfg & reg::EPCFG_DIR_IN) != 0; }
    static bool IsIso(uint8_t cfg) { return (cfg & reg::EPCFG_TYPE) == reg::EPCFG_TYPE_ISO; }
    unsigned Buffers(unsigned index) const;
    size_t BufferSize(unsigned index) const;
    unsigned CpuBuffer(unsigned index) const;
    uint8_t Cs(unsigned index) const;
    uint8_t FifoFlags(unsigned index) const;
    uint8_t ReadLarge(uint16_t address);
    void WriteLarge(uint16_t address, uint8_t value);
    // Empties the endpoint's buffers; OUT buffers are armed unless REVCTL.NOAUTOARM.
    void Empty(Large& ep);
    // The 8051's write of EPxBCL, or of OUTPKTEND/INPKTEND naming the endpoint.
    void Commit(unsigned index, bool skip);
    PacketResult LargeIn(unsigned index, std::span<uint8_t> data);
    PacketResult LargeOut(unsigned index, std::span<const uint8_t> data);
    // Raises the FIFO flags' INT4 requests on the flags that came on.
    void UpdateFlags();
    void Reassert();

    Fx2Usb& usb_;
    Fx2EndpointsChip& chip_;
    uint8_t revctl_ = 0;
    uint8_t fifoReset_ = 0;
    Small ep1Out_;
    Small ep1In_;
    std::array<Large, kLarge> large_;
};

}  // namespace fx2
