#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Cpu8051.h"
#include "Fx2Autopointers.h"
#include "Fx2DefaultDevice.h"
#include "Fx2Endpoints.h"
#include "Fx2I2c.h"
#include "Fx2Ports.h"
#include "Fx2Protocol.h"
#include "Fx2SerialLog.h"
#include "Fx2Time.h"
#include "Fx2Usb.h"

namespace fx2 {

struct UsbIds {
    uint16_t vendor = BARE_VENDOR_ID;
    uint16_t product = BARE_PRODUCT_ID;
    bool operator==(const UsbIds&) const = default;
};

// An FX2LP (or FX2): on-chip RAM, the 8051, the USB engine, the endpoints and
// the ports. The host talks to it through Control, InPacket and OutPacket; the
// 8051 runs only while the board's owner advances board time (Run, or a Control
// that waits for the firmware).
// Not thread-safe; the owner serialises access.
class Fx2Board final : private Cpu8051Bus, private Fx2UsbChip, private Fx2EndpointsChip {
public:
    // A board at power-up: RAM cleared, 8051 held in reset, the EEPROMs on its
    // I2C bus. The boot ROM reads them: a C0 header gives the chip its IDs, a C2
    // image also loads the firmware and runs it; else the chip answers as `ids`.
    // revision is the silicon REVID shows.
    explicit Fx2Board(UsbIds ids = {}, std::vector<Eeprom24> eeproms = {},
                      Fx2Revision revision = Fx2Revision::Fx2lp);
    Fx2Board(const Fx2Board&) = delete;
    Fx2Board& operator=(const Fx2Board&) = delete;

    // One control transfer from the host. data holds the OUT data stage or takes
    // the IN one. 0xA0 and, before re-enumeration, the standard requests are the
    // chip's own; everything else goes to the firmware (stalled while the 8051 is
    // held in reset), which gets up to `timeout` ticks of board time to finish it.
    TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint64_t timeout);

    // One packet from the host on endpoint 1, 2, 4, 6 or 8 (the address with
    // its direction bit: 0x86 is EP6 IN); the board does not run meanwhile.
    PacketResult InPacket(uint8_t endpoint, std::span<uint8_t> data);
    PacketResult OutPacket(uint8_t endpoint, std::span<const uint8_t> data);

    // The host resets the bus: the USB engine's reset, and no configuration.
    void BusReset();
    // The configuration the host set last (0: not configured).
    uint8_t Configuration() const { return configuration_; }
    // The alternate setting of the chip's own interface 0 (before re-enumeration).
    uint8_t Alternate() const { return alternate_; }

    // Runs the board for this many ticks of board time.
    void Run(uint64_t ticks);
    uint64_t Ticks() const { return ticks_; }

    // The bare IDs the chip answers with before re-enumeration.
    UsbIds BareIds() const { return bareIds_; }
    // bcdDevice of the chip's own device descriptor (the DID of a C0 or C2 header).
    uint16_t BareDevice() const { return bareDevice_; }
    bool CpuInReset() const { return inReset_; }
    const Cpu8051& Cpu() const { return cpu_; }
    const Fx2Usb& Usb() const { return usb_; }
    Fx2Usb& Usb() { return usb_; }
    const Fx2Ports& Ports() const { return ports_; }
    const Fx2I2c& I2c() const { return i2c_; }
    // What the firmware sent on serial port 0 is Cpu().SerialOutput(), its newest
    // bytes; this many were sent before them and dropped.
    uint64_t SerialDropped() const { return serialLog_.Dropped(); }
    const Fx2Endpoints& Endpoints() const { return endpoints_; }
    // SFRs outside the core that answer with fixed idle values (GPIF done).
    const std::bitset<256>& IdleSfrs() const { return idleSfrs_; }

    // Byte at a RAM address (0 outside RAM).
    uint8_t Peek(uint16_t address) const;

    // The whole board as versioned text, for its state file.
    std::string Save() const;
    // nullptr with *why when the text is not a board this version can read.
    static std::unique_ptr<Fx2Board> Load(std::string_view saved, std::string* why);

private:
    static constexpr size_t kScratchSize = size_t{SCRATCH_RAM.last} - SCRATCH_RAM.first + 1;

    // Cpu8051Bus
    bool ReadXdata(uint16_t address, uint8_t& value) override;
    bool WriteXdata(uint16_t address, uint8_t value) override;
    bool ReadSfr(uint8_t address, uint8_t& value) override;
    bool WriteSfr(uint8_t address, uint8_t value) override;
    // INTSETUP's AV2EN and AV4EN: INT2IVEC or INT4IVEC as the jump's low byte.
    bool Autovector(uint16_t vector, uint8_t& low) override;
    // Fx2UsbChip
    void RaiseInt2() override { cpu_.RaiseInt2(); }
    uint8_t Memory(uint16_t address) const override { return Peek(address); }
    uint64_t Now() const override;
    // Fx2EndpointsChip
    void RaiseInt4() override { cpu_.RaiseInt4(); }

    const uint8_t* Cell(uint32_t address) const;
    uint8_t* Cell(uint32_t address);
    TransferResult Loader(const SetupPacket& setup, std::span<uint8_t> data);
    TransferResult ToFirmware(const SetupPacket& setup, std::span<uint8_t> data, uint64_t deadline);
    // Runs until done() holds or board time reaches deadline; false on the deadline.
    template <typename Done>
    bool RunUntil(uint64_t deadline, Done done);
    void Boot();
    bool ReadAutopointer(uint16_t address, uint8_t& value);
    bool WriteAutopointer(uint16_t address, uint8_t value);
    void RaiseI2cInterrupt();

    UsbIds bareIds_;
    uint16_t bareDevice_ = 0;
    bool inReset_ = true;
    uint8_t configuration_ = 0;
    uint8_t alternate_ = 0;
    uint64_t ticks_ = 0;
    uint64_t sliceCycles_ = 0;
    uint64_t slicePerCycle_ = 0;  // 0 outside a slice
    std::array<uint8_t, kCodeRamSize> main_{};
    std::array<uint8_t, kScratchSize> scratch_{};
    Fx2Ports ports_;
    std::bitset<256> idleSfrs_;
    Fx2SerialLog serialLog_;
    Fx2I2c i2c_;
    Fx2Usb usb_;
    Fx2Endpoints endpoints_;
    Fx2Autopointers autopointers_;
    Cpu8051 cpu_;
};

}  // namespace fx2
