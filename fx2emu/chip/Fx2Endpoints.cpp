#include "Fx2Endpoints.h"

#include <algorithm>
#include <vector>

#include "Fx2Usb.h"

namespace fx2 {

namespace {

constexpr unsigned kLargeNumbers[] = {2, 4, 6, 8};
// EPxBCH/BCL of endpoint 2, 4, 6, 8 are four apart; EPxCS, EPxFIFOFLGS and
// EPxFIFOCFG one apart; EPxFIFOIE/IRQ two apart; EPxFIFOBUF 1 KB apart.
constexpr uint16_t kBcStride = 4;
constexpr uint16_t kFifoBufStride = 0x400;
constexpr uint8_t kLargeEpirq = reg::EPIRQ_EP2;         // << index
constexpr uint8_t kLargePing = 0x10;                    // NAKIRQ EP2PING << index
constexpr uint8_t kLargeIbn = 0x04;                     // IBNIRQ EP2 << index
constexpr uint8_t kEp1Ibn = 0x02;                       // IBNIRQ EP1
constexpr uint8_t kEp1Ping = reg::NAKIRQ_EP0PING << 1;  // NAKIRQ EP1PING
// The chip's values after reset: EP1 and EP2/EP4 bulk OUT, EP6/EP8 bulk IN,
// double-buffered 512-byte buffers.
constexpr uint8_t kEp1CfgReset = 0xA0;
constexpr uint8_t kLargeCfgReset[] = {0xA2, 0xA0, 0xE2, 0xE0};

}  // namespace

Fx2Endpoints::Fx2Endpoints(Fx2Usb& usb, Fx2EndpointsChip& chip) : usb_(usb), chip_(chip) {
    ep1Out_.cfg = ep1In_.cfg = kEp1CfgReset;
    for (unsigned i = 0; i < kLarge; ++i) {
        large_[i].cfg = kLargeCfgReset[i];
        Empty(large_[i]);
        large_[i].flags = FifoFlags(i);
    }
}

int Fx2Endpoints::LargeIndex(unsigned endpointNumber) {
    const auto* at = std::find(std::begin(kLargeNumbers), std::end(kLargeNumbers), endpointNumber);
    return at == std::end(kLargeNumbers) ? -1 : static_cast<int>(at - std::begin(kLargeNumbers));
}

// EP4 and EP8 are always double-buffered with 512 bytes; the BUF setting 01,
// which the reference calls not valid, counts as double here.
unsigned Fx2Endpoints::Buffers(unsigned index) const {
    if (index % 2 == 1) {
        return 2;
    }
    switch (large_[index].cfg & reg::EPCFG_BUF) {
        case 0:
            return 4;
        case 3:
            return 3;
        default:
            return 2;
    }
}

size_t Fx2Endpoints::BufferSize(unsigned index) const {
    return index % 2 == 0 && (large_[index].cfg & reg::EPCFG_SIZE_1024) ? 1024 : 512;
}

unsigned Fx2Endpoints::CpuBuffer(unsigned index) const {
    const Large& ep = large_[index];
    return IsIn(ep) ? (ep.first + ep.packets) % Buffers(index) : ep.first;
}

uint8_t Fx2Endpoints::Cs(unsigned index) const {
    const Large& ep = large_[index];
    uint8_t cs = ep.cs & reg::EPCS_STALL;
    cs |= static_cast<uint8_t>(std::min(ep.packets, 7u) << 4);
    if (ep.packets == 0) {
        cs |= reg::EPCS_EMPTY;
    }
    if (ep.packets == Buffers(index)) {
        cs |= reg::EPCS_FULL;
    }
    return cs;
}

// In the 8051's hands the FIFO is its buffers: empty when none holds data,
// full when all do. The programmable flag is not modelled and stays 0.
uint8_t Fx2Endpoints::FifoFlags(unsigned index) const {
    const uint8_t cs = Cs(index);
    return static_cast<uint8_t>(((cs & reg::EPCS_FULL) ? reg::FIFO_FF : 0) |
                                ((cs & reg::EPCS_EMPTY) ? reg::FIFO_EF : 0));
}

void Fx2Endpoints::Empty(Large& ep) {
    ep.first = 0;
    ep.packets = 0;
    ep.count = {};
    const unsigned index = static_cast<unsigned>(&ep - large_.data());
    ep.armed = !IsIn(ep) && !(revctl_ & reg::REVCTL_NOAUTOARM) ? Buffers(index) : 0;
}

void Fx2Endpoints::Commit(unsigned index, bool skip) {
    Large& ep = large_[index];
    const unsigned buffers = Buffers(index);
    if (IsIn(ep)) {
        if (ep.packets < buffers) {
            const unsigned at = (ep.first + ep.packets) % buffers;
            const size_t n = (size_t{ep.bch} & 0x07) << 8 | ep.bcl;
            ep.count[at] = static_cast<uint16_t>(std::min(n, BufferSize(index)));
            ++ep.packets;
        }
    } else {
        if (!skip && (revctl_ & reg::REVCTL_SKIPCOMMIT)) {
            // Committed to the slave FIFO, which this model leaves out: the
            // packet is dropped there as if the interface had taken it.
            usb_.RecordStoredOnly(static_cast<uint16_t>(reg::EP2BCH + 1 + index * kBcStride));
        }
        if (ep.packets > 0) {
            ep.first = (ep.first + 1) % buffers;
            --ep.packets;
            ++ep.armed;
        } else if (ep.armed < buffers) {
            ++ep.armed;
        }
    }
    UpdateFlags();
}

uint8_t Fx2Endpoints::Read(uint16_t address) {
    using namespace reg;
    if (address >= EP2FIFOBUF) {
        const unsigned index = (address - EP2FIFOBUF) / kFifoBufStride;
        return large_[index].buffer[CpuBuffer(index)][(address - EP2FIFOBUF) % kFifoBufStride];
    }
    if (address >= EP1INBUF) {
        return ep1In_.buffer[address - EP1INBUF];
    }
    if (address >= EP1OUTBUF) {
        return ep1Out_.buffer[address - EP1OUTBUF];
    }
    switch (address) {
        case FIFORESET:
            return fifoReset_;
        case REVCTL:
            return revctl_;
        case EP1OUTCFG:
            return ep1Out_.cfg;
        case EP1INCFG:
            return ep1In_.cfg;
        case EP1OUTBC:
            return ep1Out_.bc;
        case EP1INBC:
            return ep1In_.bc;
        case EP1OUTCS:
            return static_cast<uint8_t>(ep1Out_.cs | (ep1Out_.armed ? EPCS_BUSY : 0));
        case EP1INCS:
            return static_cast<uint8_t>(ep1In_.cs | (ep1In_.armed ? EPCS_BUSY : 0));
        case INT4IVEC:
            return Int4Vector();
        default:
            return ReadLarge(address);
    }
}

uint8_t Fx2Endpoints::ReadLarge(uint16_t address) {
    using namespace reg;
    if (address >= EP2CFG && address <= EP8CFG) {
        return large_[address - EP2CFG].cfg;
    }
    if (address >= EP2FIFOCFG && address <= EP8FIFOCFG) {
        return large_[address - EP2FIFOCFG].fifoCfg;
    }
    if (address >= EP2FIFOIE && address <= EP8FIFOIRQ) {
        const Large& ep = large_[(address - EP2FIFOIE) / 2];
        return (address - EP2FIFOIE) % 2 == 0 ? ep.fifoIe : ep.fifoIrq;
    }
    if (address >= EP2CS && address < EP2CS + kLarge) {
        return Cs(address - EP2CS);
    }
    if (address >= EP2FIFOFLGS && address <= EP8FIFOFLGS) {
        return FifoFlags(address - EP2FIFOFLGS);
    }
    if (address >= EP2BCH && address <= EP8BCL && (address - EP2BCH) % kBcStride < 2) {
        const unsigned index = (address - EP2BCH) / kBcStride;
        const Large& ep = large_[index];
        const bool high = (address - EP2BCH) % kBcStride == 0;
        if (IsIn(ep)) {
            return high ? ep.bch : ep.bcl;
        }
        const uint16_t count = ep.packets > 0 ? ep.count[ep.first] : 0;
        return static_cast<uint8_t>(high ? count >> 8 : count);
    }
    usb_.RecordStoredOnly(address);  // a reserved address among the endpoints'
    return 0;
}

void Fx2Endpoints::Write(uint16_t address, uint8_t value) {
    using namespace reg;
    if (address >= EP2FIFOBUF) {
        const unsigned index = (address - EP2FIFOBUF) / kFifoBufStride;
        large_[index].buffer[CpuBuffer(index)][(address - EP2FIFOBUF) % kFifoBufStride] = value;
        return;
    }
    if (address >= EP1INBUF) {
        ep1In_.buffer[address - EP1INBUF] = value;
        return;
    }
    if (address >= EP1OUTBUF) {
        ep1Out_.buffer[address - EP1OUTBUF] = value;
        return;
    }
    switch (address) {
        case FIFORESET: {
            fifoReset_ = value;
            const int index = LargeIndex(value & FIFORESET_EP);
            if (index >= 0) {
                Empty(large_[index]);
                UpdateFlags();
            }
            return;
        }
        case REVCTL:
            revctl_ = value & (REVCTL_NOAUTOARM | REVCTL_SKIPCOMMIT);
            return;
        case EP1OUTCFG:
            ep1Out_.cfg = value & (EPCFG_VALID | EPCFG_TYPE);
            return;
        case EP1INCFG:
            ep1In_.cfg = value & (EPCFG_VALID | EPCFG_TYPE);
            return;
        // Any write arms EP1 OUT; EP1INBC arms EP1 IN with that many bytes.
        case EP1OUTBC:
            ep1Out_.armed = true;
            return;
        case EP1INBC:
            ep1In_.bc = std::min<uint8_t>(value, EP1BUF_SIZE);
            ep1In_.armed = true;
            return;
        case EP1OUTCS:
            ep1Out_.cs = value & EPCS_STALL;
            return;
        case EP1INCS:
            ep1In_.cs = value & EPCS_STALL;
            return;
        case OUTPKTEND: {
            const int index = LargeIndex(value & 0x0F);
            if (index >= 0 && !IsIn(large_[index])) {
                Commit(static_cast<unsigned>(index), (value & BCL_SKIP) != 0);
            }
            return;
        }
        case INT4IVEC:
            return;
        default:
            WriteLarge(address, value);
            return;
    }
}

void Fx2Endpoints::WriteLarge(uint16_t address, uint8_t value) {
    using namespace reg;
    if (address >= EP2CFG && address <= EP8CFG) {
        // A new layout starts with empty buffers. EP4 and EP8 have no SIZE or BUF bits.
        const unsigned index = address - EP2CFG;
        const uint8_t writable = index % 2 == 0 ? 0xFB : 0xF0;
        large_[index].cfg = value & writable;
        Empty(large_[index]);
        UpdateFlags();
        return;
    }
    if (address >= EP2FIFOCFG && address <= EP8FIFOCFG) {
        // AUTOIN, AUTOOUT, WORDWIDE and the rest are the slave FIFO's, not modelled.
        large_[address - EP2FIFOCFG].fifoCfg = value;
        usb_.RecordStoredOnly(address);
        return;
    }
    if (address >= EP2FIFOIE && address <= EP8FIFOIRQ) {
        Large& ep = large_[(address - EP2FIFOIE) / 2];
        const uint8_t bits = value & (FIFO_FF | FIFO_EF | FIFO_PF);
        if ((address - EP2FIFOIE) % 2 == 0) {
            ep.fifoIe = bits;
        } else {
            ep.fifoIrq &= static_cast<uint8_t>(~bits);  // write 1 to clear
        }
        Reassert();
        return;
    }
    if (address >= EP2CS && address < EP2CS + kLarge) {
        large_[address - EP2CS].cs = value & EPCS_STALL;
        return;
    }
    if (address >= EP2FIFOFLGS && address <= EP8FIFOFLGS) {
        return;  // read-only
    }
    if (address >= EP2BCH && address <= EP8BCL && (address - EP2BCH) % kBcStride < 2) {
        const unsigned index = (address - EP2BCH) / kBcStride;
        Large& ep = large_[index];
        if ((address - EP2BCH) % kBcStride == 0) {
            ep.bch = value & 0x07;
        } else {
            ep.bcl = value;
            Commit(index, (value & BCL_SKIP) != 0);
        }
        return;
    }
    usb_.RecordStoredOnly(address);
}

uint8_t Fx2Endpoints::ReadSfr(uint8_t address) const {
    uint8_t value = 0;
    switch (address) {
        case reg::EP2468STAT:
            for (unsigned i = 0; i < kLarge; ++i) {
                const uint8_t cs = Cs(i);
                value |= static_cast<uint8_t>(((cs & reg::EPCS_EMPTY) ? 1u : 0u) << (2 * i));
                value |= static_cast<uint8_t>(((cs & reg::EPCS_FULL) ? 1u : 0u) << (2 * i + 1));
            }
            return value;
        case reg::EP24FIFOFLGS:
            return static_cast<uint8_t>(FifoFlags(0) | FifoFlags(1) << 4);
        case reg::EP68FIFOFLGS:
            return static_cast<uint8_t>(FifoFlags(2) | FifoFlags(3) << 4);
        case reg::EP01STAT:
            return static_cast<uint8_t>(
                (usb_.InReady() || usb_.OutArmed() ? reg::EP01STAT_EP0BSY : 0) |
                (ep1Out_.armed ? reg::EP01STAT_EP1OUTBSY : 0) |
                (ep1In_.armed ? reg::EP01STAT_EP1INBSY : 0));
        default:
            return 0;
    }
}

PacketResult Fx2Endpoints::In(uint8_t endpoint, std::span<uint8_t> data) {
    if ((endpoint & 0xF0) != 0x80) {
        return {PacketStatus::NoEndpoint, 0};
    }
    const unsigned number = endpoint & 0x0F;
    if (number == 1) {
        if (!(ep1In_.cfg & reg::EPCFG_VALID)) {
            return {PacketStatus::NoEndpoint, 0};
        }
        if (ep1In_.cs & reg::EPCS_STALL) {
            return {PacketStatus::Stall, 0};
        }
        if (!ep1In_.armed || (fifoReset_ & reg::FIFORESET_NAKALL)) {
            usb_.InNakked(kEp1Ibn);
            return {PacketStatus::Nak, 0};
        }
        ep1In_.armed = false;
        usb_.Request(reg::EPIRQ, reg::EPIRQ_EP1IN);
        if (ep1In_.bc > data.size()) {
            return {PacketStatus::Overflow, 0};
        }
        std::copy_n(ep1In_.buffer.begin(), ep1In_.bc, data.begin());
        return {PacketStatus::Ack, ep1In_.bc};
    }
    const int index = LargeIndex(number);
    if (index < 0) {
        return {PacketStatus::NoEndpoint, 0};
    }
    return LargeIn(static_cast<unsigned>(index), data);
}

PacketResult Fx2Endpoints::Out(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint & 0x80) {
        return {PacketStatus::NoEndpoint, 0};
    }
    if (endpoint == 1) {
        if (!(ep1Out_.cfg & reg::EPCFG_VALID)) {
            return {PacketStatus::NoEndpoint, 0};
        }
        if (ep1Out_.cs & reg::EPCS_STALL) {
            return {PacketStatus::Stall, 0};
        }
        if (data.size() > reg::EP1BUF_SIZE) {
            return {PacketStatus::Overflow, 0};
        }
        if (!ep1Out_.armed || (fifoReset_ & reg::FIFORESET_NAKALL)) {
            usb_.Request(reg::NAKIRQ, kEp1Ping);
            return {PacketStatus::Nak, 0};
        }
        std::copy(data.begin(), data.end(), ep1Out_.buffer.begin());
        ep1Out_.bc = static_cast<uint8_t>(data.size());
        ep1Out_.armed = false;
        usb_.Request(reg::EPIRQ, reg::EPIRQ_EP1OUT);
        return {PacketStatus::Ack, data.size()};
    }
    const int index = LargeIndex(endpoint);
    if (index < 0) {
        return {PacketStatus::NoEndpoint, 0};
    }
    return LargeOut(static_cast<unsigned>(index), data);
}

PacketResult Fx2Endpoints::LargeIn(unsigned index, std::span<uint8_t> data) {
    Large& ep = large_[index];
    if (!(ep.cfg & reg::EPCFG_VALID) || !IsIn(ep)) {
        return {PacketStatus::NoEndpoint, 0};
    }
    if (ep.cs & reg::EPCS_STALL) {
        return {PacketStatus::Stall, 0};
    }
    if (ep.packets == 0 || (fifoReset_ & reg::FIFORESET_NAKALL)) {
        if (IsIso(ep.cfg)) {
            return {PacketStatus::Ack, 0};  // isochronous: a packet of no data
        }
        usb_.InNakked(static_cast<uint8_t>(kLargeIbn << index));
        return {PacketStatus::Nak, 0};
    }
    const size_t n = ep.count[ep.first];
    const std::array<uint8_t, kBufferSize>& buffer = ep.buffer[ep.first];
    ep.first = (ep.first + 1) % Buffers(index);
    --ep.packets;
    usb_.Request(reg::EPIRQ, static_cast<uint8_t>(kLargeEpirq << index));
    UpdateFlags();
    if (n > data.size()) {
        return {PacketStatus::Overflow, 0};
    }
    std::copy_n(buffer.begin(), n, data.begin());
    return {PacketStatus::Ack, n};
}

PacketResult Fx2Endpoints::LargeOut(unsigned index, std::span<const uint8_t> data) {
    Large& ep = large_[index];
    if (!(ep.cfg & reg::EPCFG_VALID) || IsIn(ep)) {
        return {PacketStatus::NoEndpoint, 0};
    }
    if (ep.cs & reg::EPCS_STALL) {
        return {PacketStatus::Stall, 0};
    }
    if (data.size() > BufferSize(index)) {
        return {PacketStatus::Overflow, 0};
    }
    if (ep.armed == 0 || (fifoReset_ & reg::FIFORESET_NAKALL)) {
        if (IsIso(ep.cfg)) {
            // No handshake on isochronous: the packet is lost, and said so.
            usb_.Request(reg::USBERRIRQ, static_cast<uint8_t>(reg::USBERRIRQ_ISOEP2 << index));
            return {PacketStatus::Ack, 0};
        }
        usb_.Request(reg::NAKIRQ, static_cast<uint8_t>(kLargePing << index));
        return {PacketStatus::Nak, 0};
    }
    const unsigned at = (ep.first + ep.packets) % Buffers(index);
    std::copy(data.begin(), data.end(), ep.buffer[at].begin());
    ep.count[at] = static_cast<uint16_t>(data.size());
    ++ep.packets;
    --ep.armed;
    usb_.Request(reg::EPIRQ, static_cast<uint8_t>(kLargeEpirq << index));
    UpdateFlags();
    return {PacketStatus::Ack, data.size()};
}

void Fx2Endpoints::UpdateFlags() {
    bool raised = false;
    for (unsigned i = 0; i < kLarge; ++i) {
        Large& ep = large_[i];
        const uint8_t now = FifoFlags(i);
        const uint8_t rising = now & static_cast<uint8_t>(~ep.flags);
        ep.flags = now;
        ep.fifoIrq |= rising;
        raised = raised || (rising & ep.fifoIe) != 0;
    }
    if (raised && (usb_.IntSetup() & reg::INTSETUP_INT4SRC)) {
        chip_.RaiseInt4();
    }
}

// INT4IVEC: 0x80 plus four times the lowest pending source, in the order
// EP2PF, EP4PF, EP6PF, EP8PF, then the EF flags, then the FF flags.
uint8_t Fx2Endpoints::Int4Vector() const {
    constexpr uint8_t kOrder[] = {reg::FIFO_PF, reg::FIFO_EF, reg::FIFO_FF};
    unsigned number = 0;
    for (const uint8_t flag : kOrder) {
        for (const Large& ep : large_) {
            if (ep.fifoIrq & ep.fifoIe & flag) {
                return static_cast<uint8_t>(0x80 | number * 4);
            }
            ++number;
        }
    }
    return 0x80;
}

// Another enabled FIFO request still pending asserts INT4 again.
void Fx2Endpoints::Reassert() {
    const bool pending = std::any_of(large_.begin(), large_.end(),
                                     [](const Large& ep) { return (ep.fifoIrq & ep.fifoIe) != 0; });
    if (pending && (usb_.IntSetup() & reg::INTSETUP_INT4SRC)) {
        chip_.RaiseInt4();
    }
}

std::string Fx2Endpoints::Save() const {
    std::string out = "endpoints " + text::Hex(std::vector<uint8_t>{revctl_, fifoReset_}) + '\n';
    for (const Small* ep : {&ep1Out_, &ep1In_}) {
        out += "endpoint-1 " +
               text::Hex(std::vector<uint8_t>{ep->cfg, ep->cs, ep->bc, uint8_t{ep->armed}}) + ' ' +
               text::Hex(ep->buffer) + '\n';
    }
    for (const Large& ep : large_) {
        std::vector<uint8_t> state = {ep.cfg,
                                      ep.cs,
                                      ep.bch,
                                      ep.bcl,
                                      ep.fifoCfg,
                                      ep.fifoIe,
                                      ep.fifoIrq,
                                      ep.flags,
                                      static_cast<uint8_t>(ep.first),
                                      static_cast<uint8_t>(ep.packets),
                                      static_cast<uint8_t>(ep.armed)};
        for (const uint16_t n : ep.count) {
            state.push_back(static_cast<uint8_t>(n >> 8));
            state.push_back(static_cast<uint8_t>(n));
        }
        // The buffers one after another, without the zeros at their end.
        std::vector<uint8_t> buffers;
        for (const auto& buffer : ep.buffer) {
            buffers.insert(buffers.end(), buffer.begin(), buffer.end());
        }
        while (!buffers.empty() && buffers.back() == 0) {
            buffers.pop_back();
        }
        out += "endpoint " + text::Hex(state) + ' ' + (buffers.empty() ? "-" : text::Hex(buffers)) +
               '\n';
    }
    return out;
}

std::string Fx2Endpoints::Load(text::Lines& in) {
    std::string_view v;
    std::vector<uint8_t> bytes;
    if (!in.Next("endpoints", v) || !text::FromHex(v, bytes) || bytes.size() != 2) {
        return "bad endpoint registers";
    }
    revctl_ = bytes[0];
    fifoReset_ = bytes[1];
    for (Small* ep : {&ep1Out_, &ep1In_}) {
        bytes.clear();
        if (!in.Next("endpoint-1", v) || v.size() != 9 + 2 * reg::EP1BUF_SIZE || v[8] != ' ' ||
            !text::FromHex(v.substr(0, 8), bytes) || bytes[3] > 1 ||
            !text::FromHex(v.substr(9), ep->buffer)) {
            return "bad endpoint 1 state";
        }
        ep->cfg = bytes[0];
        ep->cs = bytes[1];
        ep->bc = std::min<uint8_t>(bytes[2], reg::EP1BUF_SIZE);
        ep->armed = bytes[3] == 1;
    }
    constexpr size_t kState = 11 + 2 * kMaxBuffers;
    for (unsigned i = 0; i < kLarge; ++i) {
        Large& ep = large_[i];
        bytes.clear();
        std::vector<uint8_t> buffers;
        if (!in.Next("endpoint", v) || v.size() < 2 * kState + 2 || v[2 * kState] != ' ' ||
            !text::FromHex(v.substr(0, 2 * kState), bytes) ||
            (v.substr(2 * kState + 1) != "-" &&
             !text::FromHex(v.substr(2 * kState + 1), buffers)) ||
            buffers.size() > kMaxBuffers * kBufferSize) {
            return "bad state of endpoint " + std::to_string(kLargeNumbers[i]);
        }
        buffers.resize(kMaxBuffers * kBufferSize);
        for (unsigned b = 0; b < kMaxBuffers; ++b) {
            std::copy_n(buffers.begin() + b * kBufferSize, kBufferSize, ep.buffer[b].begin());
        }
        ep.cfg = bytes[0];
        ep.cs = bytes[1];
        ep.bch = bytes[2];
        ep.bcl = bytes[3];
        ep.fifoCfg = bytes[4];
        ep.fifoIe = bytes[5];
        ep.fifoIrq = bytes[6];
        ep.flags = bytes[7];
        ep.first = bytes[8];
        ep.packets = bytes[9];
        ep.armed = bytes[10];
        bool counts = true;
        for (unsigned b = 0; b < kMaxBuffers; ++b) {
            ep.count[b] = static_cast<uint16_t>(bytes[11 + 2 * b] << 8 | bytes[12 + 2 * b]);
            counts = counts && ep.count[b] <= kBufferSize;
        }
        if (!counts || ep.first >= Buffers(i) || ep.packets + ep.armed > Buffers(i)) {
            return "bad state of endpoint " + std::to_string(kLargeNumbers[i]);
        }
    }
    return {};
}

}  // namespace fx2
