#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Fx2Registers.h"
#include "Fx2Text.h"

namespace fx2 {

// The eight bytes of a SETUP packet.
struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool In() const { return (requestType & 0x80) != 0; }
    bool Vendor() const { return (requestType & 0x60) == 0x40; }
    bool Standard() const { return (requestType & 0x60) == 0x00; }
};

// What the engine needs from the rest of the chip.
class Fx2UsbChip {
public:
    virtual void RaiseInt2() = 0;
    // A byte of on-chip memory, for SUDPTR's descriptor transfers.
    virtual uint8_t Memory(uint16_t address) const = 0;
    // Board time, for the frame counters.
    virtual uint64_t Now() const = 0;

protected:
    ~Fx2UsbChip() = default;
};

// REVID as the chip's silicon has it.
enum class Fx2Revision : uint8_t { Fx2 = 0x04, Fx2lp = 0x01 };

// Microframes of 125 us at high speed, in board time.
inline constexpr uint64_t kTicksPerMicroframe = 6000;

// The USB engine's registers at 0xE400-0xE7FF and endpoint 0 as both sides see
// it: firmware through Read/Write, the host through the rest; and the INT2
// requests of every endpoint. Registers without behaviour here are stored and
// recorded in StoredOnly().
class Fx2Usb {
public:
    Fx2Usb(Fx2UsbChip& chip, Fx2Revision revision);

    uint8_t Read(uint16_t address);
    void Write(uint16_t address, uint8_t value);

    // USBCS.DISCON clear: the board is on the bus.
    bool Attached() const { return (Reg(reg::USBCS) & reg::USBCS_DISCON) == 0; }
    bool Renumerated() const { return (Reg(reg::USBCS) & reg::USBCS_RENUM) != 0; }
    // How often DISCON went from 1 to 0; a new value is a new arrival on the bus.
    uint32_t Attachments() const { return attachments_; }

    // The host resets the bus: address 0, high speed granted, URES and HSGRANT.
    void BusReset();
    void SetAddress(uint8_t address) { Reg(reg::FNADDR) = address & 0x7F; }
    uint8_t Address() const { return Reg(reg::FNADDR); }

    // A SETUP packet for the firmware: SETUPDAT, HSNAK, SUTOK and SUDAV.
    void Setup(const SetupPacket& setup);
    bool Stalled() const { return (Reg(reg::EP0CS) & reg::EP0CS_STALL) != 0; }
    bool HandshakeReleased() const { return (Reg(reg::EP0CS) & reg::EP0CS_HSNAK) == 0; }
    // IN data the firmware armed (EP0BUF and EP0BCL), or a whole SUDPTR transfer.
    bool InReady() const { return inArmed_; }
    struct InData {
        std::vector<uint8_t> bytes;
        bool whole = false;  // SUDPTR sent the complete data stage
    };
    InData TakeIn();
    // EP0 armed for OUT data by a write to EP0BCL.
    bool OutArmed() const { return outArmed_; }
    void GiveOut(std::span<const uint8_t> packet);

    // INTSETUP, whose INT4 bits the endpoints follow.
    uint8_t IntSetup() const { return Reg(reg::INTSETUP); }
    // An INT2 source: bits of USBIRQ, EPIRQ, NAKIRQ or USBERRIRQ.
    void Request(uint16_t irqRegister, uint8_t bits);
    // The host's IN token was NAKed on the endpoint of this IBNIRQ bit.
    void InNakked(uint8_t ibnBit);
    // INT2IVEC: the vector of the highest-priority pending INT2 request.
    uint8_t Vector() const;
    // A start of frame (SOF in USBIRQ).
    void StartOfFrame() { Request(reg::USBIRQ, reg::USBIRQ_SOF); }

    // Registers that firmware reached and this model stores without behaviour.
    const std::set<uint16_t>& StoredOnly() const { return storedOnly_; }
    void RecordStoredOnly(uint16_t address) { storedOnly_.insert(address); }

    std::string Save() const;
    // Reads what Save wrote; empty on success, else why the text was refused.
    std::string Load(text::Lines& in);
    // REVID's line of the state file, on its own: older files have none.
    std::string SaveRevision() const;
    std::string LoadRevision(text::Lines& in);

private:
    uint8_t& Reg(uint16_t address) { return regs_[address - reg::REGISTERS_FIRST]; }
    uint8_t Reg(uint16_t address) const { return regs_[address - reg::REGISTERS_FIRST]; }
    bool Pending() const;
    void Reassert();
    void Arm(uint8_t low);
    void DescriptorTransfer();

    Fx2UsbChip& chip_;
    Fx2Revision revision_;
    std::array<uint8_t, reg::REGISTERS_LAST - reg::REGISTERS_FIRST + 1> regs_{};
    bool inArmed_ = false;
    bool outArmed_ = false;
    std::vector<uint8_t> descriptor_;  // armed by SUDPTRL; empty for EP0BUF data
    bool descriptorArmed_ = false;
    uint32_t attachments_ = 0;
    std::set<uint16_t> storedOnly_;
};

}  // namespace fx2
