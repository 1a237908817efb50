#include "Fx2Usb.h"

#include <algorithm>

#include "Fx2Text.h"

namespace fx2 {

namespace {

// The INT2 sources in the order of their vectors: INT2IVEC is four times the
// number of the lowest pending one, counting eight per register.
constexpr uint16_t kInt2Requests[] = {reg::USBIRQ, reg::EPIRQ, reg::NAKIRQ, reg::USBERRIRQ};

// A request register's enable register lies just below it.
constexpr uint16_t Enable(uint16_t irqRegister) {
    return static_cast<uint16_t>(irqRegister - 1);
}

// Registers with behaviour in this model; every other one is plain storage.
bool Modelled(uint16_t address) {
    using namespace reg;
    if ((address >= SETUPDAT && address < SETUPDAT + 8) ||
        (address >= EP0BUF && address < EP0BUF + EP0BUF_SIZE)) {
        return true;
    }
    switch (address) {
        case REVID:
        case USBIE:
        case USBIRQ:
        case EPIE:
        case EPIRQ:
        case INT2IVEC:
        case INTSETUP:
        case IBNIE:
        case IBNIRQ:
        case NAKIE:
        case NAKIRQ:
        case USBERRIE:
        case USBERRIRQ:
        case USBFRAMEH:
        case USBFRAMEL:
        case MICROFRAME:
        case USBCS:
        case FNADDR:
        case EP0BCH:
        case EP0BCL:
        case EP0CS:
        case SUDPTRH:
        case SUDPTRL:
        case SUDPTRCTL:
            return true;
        default:
            return false;
    }
}

}  // namespace

Fx2Usb::Fx2Usb(Fx2UsbChip& chip, Fx2Revision revision) : chip_(chip), revision_(revision) {
    Reg(reg::SUDPTRCTL) = reg::SUDPTRCTL_SDPAUTO;
    // The chip's own enumeration left it at high speed.
    Reg(reg::USBCS) = reg::USBCS_HSM;
}

uint8_t Fx2Usb::Vector() const {
    unsigned number = 0;
    for (const uint16_t irq : kInt2Requests) {
        const uint8_t pending = Reg(irq) & Reg(Enable(irq));
        for (unsigned bit = 0; bit < 8; ++bit, ++number) {
            if (pending & (1u << bit)) {
                return static_cast<uint8_t>(number * 4);
            }
        }
    }
    return 0;
}

bool Fx2Usb::Pending() const {
    return std::any_of(std::begin(kInt2Requests), std::end(kInt2Requests),
                       [this](uint16_t irq) { return (Reg(irq) & Reg(Enable(irq))) != 0; });
}

void Fx2Usb::Request(uint16_t irqRegister, uint8_t bits) {
    Reg(irqRegister) |= bits;
    if (Reg(Enable(irqRegister)) & bits) {
        chip_.RaiseInt2();
    }
}

// IBNIRQ holds only the endpoints IBNIE enables; any of them is NAKIRQ's IBN.
void Fx2Usb::InNakked(uint8_t ibnBit) {
    if (Reg(reg::IBNIE) & ibnBit) {
        Reg(reg::IBNIRQ) |= ibnBit;
        Request(reg::NAKIRQ, reg::NAKIRQ_IBN);
    }
}

// Another enabled request still pending asserts INT2 again.
void Fx2Usb::Reassert() {
    if (Pending()) {
        chip_.RaiseInt2();
    }
}

uint8_t Fx2Usb::Read(uint16_t address) {
    if (!Modelled(address)) {
        storedOnly_.insert(address);
    }
    switch (address) {
        case reg::REVID:
            return static_cast<uint8_t>(revision_);
        case reg::INT2IVEC:
            return Vector();
        // The frame counters run in board time: USBFRAME counts 1 ms frames
        // (11 bits), MICROFRAME the 125 us microframes within one.
        case reg::USBFRAMEH:
            return static_cast<uint8_t>((chip_.Now() / kTicksPerMicroframe / 8 >> 8) & 0x07);
        case reg::USBFRAMEL:
            return static_cast<uint8_t>(chip_.Now() / kTicksPerMicroframe / 8);
        case reg::MICROFRAME:
            return static_cast<uint8_t>(chip_.Now() / kTicksPerMicroframe % 8);
        case reg::EP0CS:
            return static_cast<uint8_t>((Reg(address) & ~reg::EP0CS_BUSY) |
                                        (inArmed_ || outArmed_ ? reg::EP0CS_BUSY : 0));
        default:
            return Reg(address);
    }
}

void Fx2Usb::Write(uint16_t address, uint8_t value) {
    using namespace reg;
    if (!Modelled(address)) {
        storedOnly_.insert(address);
        Reg(address) = value;
        return;
    }
    if (address >= SETUPDAT && address < SETUPDAT + 8) {
        return;  // read-only
    }
    switch (address) {
        case REVID:
        case INT2IVEC:
        case USBFRAMEH:
        case USBFRAMEL:
        case MICROFRAME:
            return;
        case USBIRQ:
        case EPIRQ:
        case NAKIRQ:
        case USBERRIRQ:
        case IBNIRQ:
            // Writing 1 clears a request.
            Reg(address) &= static_cast<uint8_t>(~value);
            Reassert();
            return;
        case USBIE:
        case EPIE:
        case NAKIE:
        case USBERRIE:
        case IBNIE:
            Reg(address) = value;
            Reassert();
            return;
        case USBCS: {
            const uint8_t before = Reg(address);
            const uint8_t writable = USBCS_DISCON | USBCS_NOSYNSOF | USBCS_RENUM | USBCS_SIGRSUME;
            Reg(address) = static_cast<uint8_t>((before & ~writable) | (value & writable));
            if ((before & USBCS_DISCON) && !(value & USBCS_DISCON)) {
                ++attachments_;
            }
            return;
        }
        case EP0CS: {
            uint8_t cs = Reg(address);
            if (value & EP0CS_HSNAK) {
                cs &= static_cast<uint8_t>(~EP0CS_HSNAK);  // write 1 to release the handshake
            }
            cs = static_cast<uint8_t>((cs & ~EP0CS_STALL) | (value & EP0CS_STALL));
            Reg(address) = cs;
            return;
        }
        case EP0BCL:
            Reg(address) = value;
            Arm(value);
            return;
        case SUDPTRL:
            Reg(address) = value;
            if (Reg(SUDPTRCTL) & SUDPTRCTL_SDPAUTO) {
                DescriptorTransfer();
            }
            return;
        default:
            Reg(address) = value;
            return;
    }
}

// EP0BCL arms endpoint 0 in the direction of the current request's data stage.
void Fx2Usb::Arm(uint8_t low) {
    if (Reg(reg::SETUPDAT) & 0x80) {
        inArmed_ = true;
        descriptorArmed_ = false;
        const unsigned count = (unsigned{Reg(reg::EP0BCH)} << 8) | low;
        descriptor_.assign(&Reg(reg::EP0BUF),
                           &Reg(reg::EP0BUF) + std::min<unsigned>(count, reg::EP0BUF_SIZE));
    } else {
        outArmed_ = true;
    }
}

// SUDPTR in automatic mode sends wLength bytes, cut to the descriptor's own length:
// wTotalLength for configuration descriptors, bLength for the others.
void Fx2Usb::DescriptorTransfer() {
    const uint16_t from = static_cast<uint16_t>(Reg(reg::SUDPTRH) << 8 | Reg(reg::SUDPTRL));
    const unsigned wLength = Reg(reg::SETUPDAT + 6) | Reg(reg::SETUPDAT + 7) << 8;
    const uint8_t type = chip_.Memory(static_cast<uint16_t>(from + 1));
    const unsigned own = type == reg::DESCRIPTOR_CONFIG || type == reg::DESCRIPTOR_OTHER_SPEED
                             ? unsigned{chip_.Memory(static_cast<uint16_t>(from + 2))} |
                                   unsigned{chip_.Memory(static_cast<uint16_t>(from + 3))} << 8
                             : chip_.Memory(from);
    descriptor_.resize(std::min(wLength, own));
    for (size_t i = 0; i < descriptor_.size(); ++i) {
        descriptor_[i] = chip_.Memory(static_cast<uint16_t>(from + i));
    }
    inArmed_ = true;
    descriptorArmed_ = true;
}

void Fx2Usb::BusReset() {
    Reg(reg::FNADDR) = 0;
    Reg(reg::USBCS) |= reg::USBCS_HSM;
    inArmed_ = outArmed_ = descriptorArmed_ = false;
    descriptor_.clear();
    Request(reg::USBIRQ, reg::USBIRQ_URES);
    Request(reg::USBIRQ, reg::USBIRQ_HSGRANT);
}

void Fx2Usb::Setup(const SetupPacket& s) {
    const uint8_t bytes[8] = {s.requestType,
                              s.request,
                              static_cast<uint8_t>(s.value),
                              static_cast<uint8_t>(s.value >> 8),
                              static_cast<uint8_t>(s.index),
                              static_cast<uint8_t>(s.index >> 8),
                              static_cast<uint8_t>(s.length),
                              static_cast<uint8_t>(s.length >> 8)};
    std::copy(std::begin(bytes), std::end(bytes), &Reg(reg::SETUPDAT));
    // A SETUP clears a stall and cancels what endpoint 0 still had armed.
    Reg(reg::EP0CS) = reg::EP0CS_HSNAK;
    inArmed_ = outArmed_ = descriptorArmed_ = false;
    descriptor_.clear();
    Request(reg::USBIRQ, reg::USBIRQ_SUTOK);
    Request(reg::USBIRQ, reg::USBIRQ_SUDAV);
}

Fx2Usb::InData Fx2Usb::TakeIn() {
    InData data{std::move(descriptor_), descriptorArmed_};
    descriptor_.clear();
    inArmed_ = descriptorArmed_ = false;
    Request(reg::EPIRQ, reg::EPIRQ_EP0IN);
    return data;
}

void Fx2Usb::GiveOut(std::span<const uint8_t> packet) {
    const size_t n = std::min<size_t>(packet.size(), reg::EP0BUF_SIZE);
    std::copy_n(packet.begin(), n, &Reg(reg::EP0BUF));
    Reg(reg::EP0BCH) = 0;
    Reg(reg::EP0BCL) = static_cast<uint8_t>(n);
    outArmed_ = false;
    Request(reg::EPIRQ, reg::EPIRQ_EP0OUT);
}

std::string Fx2Usb::Save() const {
    std::string out = "usb-registers " + text::Hex(regs_) + '\n';
    out += "usb-ep0 " + std::to_string(inArmed_) + ' ' + std::to_string(outArmed_) + ' ' +
           std::to_string(descriptorArmed_) + ' ' +
           (descriptor_.empty() ? std::string("-") : text::Hex(descriptor_)) + '\n';
    out += "usb-attachments " + std::to_string(attachments_) + '\n';
    out += "usb-stored-only " + text::List(storedOnly_) + '\n';
    return out;
}

std::string Fx2Usb::Load(text::Lines& in) {
    std::string_view v;
    if (!in.Next("usb-registers", v) || !text::FromHex(v, regs_)) {
        return "USB registers must be 1024 bytes in hex";
    }
    if (!in.Next("usb-ep0", v) || v.size() < 7 || v[1] != ' ' || v[3] != ' ' || v[5] != ' ') {
        return "bad endpoint 0 state";
    }
    const auto flag = [](char c) { return c == '1'; };
    if ((v[0] != '0' && v[0] != '1') || (v[2] != '0' && v[2] != '1') ||
        (v[4] != '0' && v[4] != '1')) {
        return "bad endpoint 0 state";
    }
    inArmed_ = flag(v[0]);
    outArmed_ = flag(v[2]);
    descriptorArmed_ = flag(v[4]);
    descriptor_.clear();
    if (v.substr(6) != "-" && !text::FromHex(v.substr(6), descriptor_)) {
        return "bad endpoint 0 data";
    }
    uint64_t n = 0;
    if (!in.Next("usb-attachments", v) || !text::Number(v, n) || n > UINT32_MAX) {
        return "bad attachment count";
    }
    attachments_ = static_cast<uint32_t>(n);
    if (!in.Next("usb-stored-only", v) || !text::FromList(v, storedOnly_)) {
        return "bad list of stored-only registers";
    }
    return {};
}

std::string Fx2Usb::SaveRevision() const {
    return "revid " + text::Hex(std::vector<uint8_t>{static_cast<uint8_t>(revision_)}) + '\n';
}

std::string Fx2Usb::LoadRevision(text::Lines& in) {
    std::string_view v;
    std::vector<uint8_t> revid;
    if (!in.Next("revid", v) || !text::FromHex(v, revid) || revid.size() != 1 ||
        (revid[0] != static_cast<uint8_t>(Fx2Revision::Fx2) &&
         revid[0] != static_cast<uint8_t>(Fx2Revision::Fx2lp))) {
        return "bad REVID";
    }
    revision_ = static_cast<Fx2Revision>(revid[0]);
    return {};
}

}  // namespace fx2
