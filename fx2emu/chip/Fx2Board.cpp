#include "Fx2Board.h"

#include <algorithm>
#include <utility>

#include "Fx2AddressMap.h"
#include "Fx2BootRom.h"

namespace fx2 {

namespace {

// Board time between looks at what the firmware did to endpoint 0.
constexpr uint64_t kSliceCycles = 256;

}  // namespace

Fx2Board::Fx2Board(UsbIds ids, std::vector<Eeprom24> eeproms, Fx2Revision revision)
    : bareIds_(ids),
      i2c_(std::move(eeproms)),
      usb_(*this, revision),
      endpoints_(usb_, *this),
      cpu_(*this, main_) {
    Boot();
}

void Fx2Board::Boot() {
    const BootLoad load = ReadBootEeprom(i2c_.Targets());
    i2c_.SetBootResult(load.idBits, (load.config & kBootConfig400kHz) != 0);
    if (!load.vendor) {
        return;
    }
    bareIds_ = {*load.vendor, *load.product};
    bareDevice_ = *load.device;
    if (load.config & kBootConfigDiscon) {
        usb_.Write(reg::USBCS, static_cast<uint8_t>(usb_.Read(reg::USBCS) | reg::USBCS_DISCON));
    }
    // The records go in as the host's 0xA0 writes would, CPUCS included.
    for (const BootLoad::Record& record : load.records) {
        std::vector<uint8_t> data = record.data;
        Loader(SetupPacket{0x40, REQ_RAM, record.address, 0, static_cast<uint16_t>(data.size())},
               data);
    }
}

// Board time now, also in the middle of a slice of the 8051's run.
uint64_t Fx2Board::Now() const {
    return ticks_ + (cpu_.Cycles() - sliceCycles_) * slicePerCycle_;
}

void Fx2Board::RaiseI2cInterrupt() {
    cpu_.WriteSfr(sfr::EXIF, static_cast<uint8_t>(cpu_.ReadSfr(sfr::EXIF) | sfr::EXIF_I2CINT));
}

const uint8_t* Fx2Board::Cell(uint32_t address) const {
    if (address > 0xFFFF) {
        return nullptr;
    }
    switch (XdataOwner(static_cast<uint16_t>(address))) {
        case XdataPart::CodeRam:
            return &main_[address - MAIN_RAM.first];
        case XdataPart::ScratchRam:
            return &scratch_[address - SCRATCH_RAM.first];
        default:
            return nullptr;
    }
}

uint8_t* Fx2Board::Cell(uint32_t address) {
    return const_cast<uint8_t*>(std::as_const(*this).Cell(address));
}

uint8_t Fx2Board::Peek(uint16_t address) const {
    const uint8_t* cell = Cell(address);
    return cell ? *cell : 0;
}

bool Fx2Board::ReadXdata(uint16_t address, uint8_t& value) {
    bool interrupt = false;
    switch (XdataOwner(address)) {
        case XdataPart::CodeRam:
        case XdataPart::ScratchRam:
            value = *Cell(address);
            return true;
        case XdataPart::UsbRegisters:
            value = usb_.Read(address);
            return true;
        case XdataPart::I2c:
            value = i2c_.Read(address, Now(), interrupt);
            if (interrupt) {
                RaiseI2cInterrupt();
            }
            return true;
        case XdataPart::Endpoints:
            value = endpoints_.Read(address);
            return true;
        case XdataPart::Autopointers:
            return ReadAutopointer(address, value);
        case XdataPart::Cpucs:  // the core's own
        case XdataPart::None:
            break;
    }
    return false;
}

bool Fx2Board::WriteXdata(uint16_t address, uint8_t value) {
    bool interrupt = false;
    switch (XdataOwner(address)) {
        case XdataPart::CodeRam:
        case XdataPart::ScratchRam:
            *Cell(address) = value;
            return true;
        case XdataPart::UsbRegisters:
            usb_.Write(address, value);
            return true;
        case XdataPart::I2c:
            i2c_.Write(address, value, Now(), interrupt);
            if (interrupt) {
                RaiseI2cInterrupt();
            }
            return true;
        case XdataPart::Endpoints:
            endpoints_.Write(address, value);
            return true;
        case XdataPart::Autopointers:
            return WriteAutopointer(address, value);
        case XdataPart::Cpucs:  // the core's own
        case XdataPart::None:
            break;
    }
    return false;
}

// XAUTODATn reaches what its pointer points at, as a MOVX there would; a
// pointer at the autopointers' own data registers reads 0 and writes nothing.
bool Fx2Board::ReadAutopointer(uint16_t address, uint8_t& value) {
    const std::optional<uint16_t> at = autopointers_.Access(address);
    if (!at) {
        value = autopointers_.Plain(address);
        return true;
    }
    if (XdataOwner(*at) == XdataPart::Autopointers || !ReadXdata(*at, value)) {
        value = 0;
    }
    return true;
}

bool Fx2Board::WriteAutopointer(uint16_t address, uint8_t value) {
    const std::optional<uint16_t> at = autopointers_.Access(address);
    if (!at) {
        autopointers_.Plain(address) = value;
    } else if (XdataOwner(*at) != XdataPart::Autopointers) {
        WriteXdata(*at, value);
    }
    return true;
}

bool Fx2Board::ReadSfr(uint8_t address, uint8_t& value) {
    const SfrRow& row = kSfrOwners[address - 0x80u];
    switch (row.part) {
        case SfrPart::Ports:
            return ports_.Read(address, value);
        case SfrPart::Endpoints:
            value = endpoints_.ReadSfr(address);
            return true;
        case SfrPart::Autopointers:
            value = autopointers_.ReadSfr(address);
            return true;
        case SfrPart::Idle:
            idleSfrs_.set(address);
            value = row.idle;
            return true;
        case SfrPart::InterruptClear:  // write-only
        case SfrPart::None:
            break;
    }
    return false;
}

bool Fx2Board::WriteSfr(uint8_t address, uint8_t value) {
    const SfrRow& row = kSfrOwners[address - 0x80u];
    switch (row.part) {
        case SfrPart::Ports:
            return ports_.Write(address, value);
        case SfrPart::InterruptClear: {
            const uint8_t bit = address == reg::INT2CLR ? sfr::EXIF_USBINT : sfr::EXIF_IE4;
            cpu_.WriteSfr(sfr::EXIF, static_cast<uint8_t>(cpu_.ReadSfr(sfr::EXIF) & ~bit));
            return true;
        }
        case SfrPart::Endpoints:  // read-only flags
            return true;
        case SfrPart::Autopointers:
            autopointers_.WriteSfr(address, value);
            return true;
        case SfrPart::Idle:
            idleSfrs_.set(address);
            return true;
        case SfrPart::None:
            break;
    }
    return false;
}

bool Fx2Board::Autovector(uint16_t vector, uint8_t& low) {
    const uint8_t setup = usb_.IntSetup();
    if (vector == kInt2Vector && (setup & reg::INTSETUP_AV2EN) != 0) {
        low = usb_.Vector();
        return true;
    }
    if (vector == kInt4Vector && (setup & reg::INTSETUP_AV4EN) != 0) {
        low = endpoints_.Int4Vector();
        return true;
    }
    return false;
}

template <typename Done>
bool Fx2Board::RunUntil(uint64_t deadline, Done done) {
    while (!done()) {
        if (ticks_ >= deadline) {
            return false;
        }
        const uint64_t microframe = ticks_ / kTicksPerMicroframe;
        const auto frames = [&] {
            // The host's SOF every microframe while the board is on the bus,
            // raised at the end of the slice it fell in.
            if (ticks_ / kTicksPerMicroframe != microframe && usb_.Attached()) {
                usb_.StartOfFrame();
            }
        };
        if (inReset_ || !cpu_.Fault().empty()) {
            ticks_ = deadline;  // a stopped 8051 changes nothing
            frames();
            continue;
        }
        const uint64_t perCycle = 4 * kTicksPerSecond / cpu_.ClockHz();
        const uint64_t cycles =
            std::clamp<uint64_t>((deadline - ticks_) / perCycle, 1, kSliceCycles);
        const uint64_t before = cpu_.Cycles();
        RunLimits limits;
        limits.cycles = cycles;
        sliceCycles_ = before;
        slicePerCycle_ = perCycle;
        cpu_.Run(limits);
        slicePerCycle_ = 0;
        ticks_ += (cpu_.Cycles() - before) * perCycle;
        serialLog_.Bound(cpu_);
        frames();
    }
    return true;
}

void Fx2Board::BusReset() {
    usb_.BusReset();
    configuration_ = 0;
    alternate_ = 0;
}

PacketResult Fx2Board::InPacket(uint8_t endpoint, std::span<uint8_t> data) {
    if (!usb_.Attached()) {
        return {PacketStatus::Gone, 0};
    }
    return endpoints_.In(endpoint, data);
}

PacketResult Fx2Board::OutPacket(uint8_t endpoint, std::span<const uint8_t> data) {
    if (!usb_.Attached()) {
        return {PacketStatus::Gone, 0};
    }
    return endpoints_.Out(endpoint, data);
}

void Fx2Board::Run(uint64_t ticks) {
    RunUntil(ticks_ + ticks, [] { return false; });
}

TransferResult Fx2Board::Control(const SetupPacket& setup, std::span<uint8_t> data,
                                 uint64_t timeout) {
    if (!usb_.Attached()) {
        return {TransferStatus::Gone, 0};
    }
    // The loader is the chip's, whatever the firmware does.
    if (setup.Vendor() && setup.request == REQ_RAM) {
        return Loader(setup, data);
    }
    // Before re-enumeration the chip answers the standard requests; the rest
    // raise SUDAV for a running firmware, as after it.
    if (!usb_.Renumerated() && (setup.Standard() || inReset_)) {
        DefaultDeviceState state{configuration_, alternate_};
        const TransferResult result =
            DefaultDeviceAnswer(setup, data, bareIds_.vendor, bareIds_.product, bareDevice_, state);
        configuration_ = state.configuration;
        alternate_ = state.alternate;
        return result;
    }
    // The chip answers SET_ADDRESS itself; the firmware never sees it.
    if (setup.requestType == 0x00 && setup.request == reg::SET_ADDRESS) {
        usb_.SetAddress(static_cast<uint8_t>(setup.value));
        return {};
    }
    const TransferResult result = ToFirmware(setup, data, ticks_ + timeout);
    if (result.status == TransferStatus::Done && setup.requestType == 0x00 &&
        setup.request == reg::SET_CONFIGURATION) {
        configuration_ = static_cast<uint8_t>(setup.value);
    }
    return result;
}

TransferResult Fx2Board::ToFirmware(const SetupPacket& setup, std::span<uint8_t> data,
                                    uint64_t deadline) {
    constexpr TransferResult kTimedOut{TransferStatus::TimedOut, 0};
    constexpr TransferResult kStalled{TransferStatus::Stalled, 0};
    usb_.Setup(setup);
    const size_t wanted = std::min<size_t>(setup.length, data.size());
    size_t done = 0;
    if (setup.In()) {
        while (done < wanted) {
            if (!RunUntil(deadline, [this] { return usb_.Stalled() || usb_.InReady(); })) {
                return kTimedOut;
            }
            if (usb_.Stalled()) {
                return kStalled;
            }
            const Fx2Usb::InData packet = usb_.TakeIn();
            if (packet.bytes.size() > wanted - done) {
                return {TransferStatus::Overflow, done};
            }
            std::copy(packet.bytes.begin(), packet.bytes.end(), data.begin() + done);
            done += packet.bytes.size();
            if (packet.whole || packet.bytes.size() < reg::EP0BUF_SIZE) {
                break;  // a short packet ends the data stage
            }
        }
    } else {
        while (done < wanted) {
            if (!RunUntil(deadline, [this] { return usb_.Stalled() || usb_.OutArmed(); })) {
                return kTimedOut;
            }
            if (usb_.Stalled()) {
                return kStalled;
            }
            const size_t n = std::min<size_t>(wanted - done, reg::EP0BUF_SIZE);
            usb_.GiveOut(data.subspan(done, n));
            done += n;
        }
    }
    // The status stage waits for the firmware to release HSNAK.
    if (!RunUntil(deadline, [this] { return usb_.Stalled() || usb_.HandshakeReleased(); })) {
        return kTimedOut;
    }
    if (usb_.Stalled()) {
        return kStalled;
    }
    return {TransferStatus::Done, done};
}

TransferResult Fx2Board::Loader(const SetupPacket& setup, std::span<uint8_t> data) {
    const size_t n = std::min<size_t>(setup.length, data.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t address = uint32_t{setup.value} + static_cast<uint32_t>(i);
        if (setup.In()) {
            const uint8_t* cell = Cell(address);
            data[i] = address == REG_CPUCS ? (inReset_ ? CPUCS_8051RES : 0) : cell ? *cell : 0;
        } else if (address == REG_CPUCS) {
            const bool holdReset = (data[i] & CPUCS_8051RES) != 0;
            if (inReset_ && !holdReset) {
                cpu_.Reset();  // the 8051 starts from 0x0000
            }
            inReset_ = holdReset;
        } else if (uint8_t* cell = Cell(address)) {
            *cell = data[i];
        }
        // The loader drops writes outside the RAM and CPUCS.
    }
    return {TransferStatus::Done, n};
}

}  // namespace fx2
