#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Fx2Board.h>
#include <Fx2Enumeration.h>

#include "EndpointQueues.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbtest {

// What the emulated board does to one control transfer instead of answering it.
enum class Fault {
    Stall,    // the request is stalled
    Timeout,  // the request is never answered
    Unplug,   // the board is pulled: this and every later ioctl fails with ENODEV
    Corrupt,  // a write is answered, but its first byte is stored inverted
};

// One vendor write into the board's memory, and whether the 8051 was held in
// reset when it arrived.
struct RamWrite {
    uint16_t address = 0;
    uint16_t length = 0;
    bool cpuHeld = false;
};

// An FX2 board model behind a usbfs device node: serves the ioctls that libusb
// and other USB tools issue (USBDEVFS_SUBMITURB/REAPURBNDELAY/DISCARDURB for
// asynchronous control, bulk and interrupt transfers, many in flight, the
// synchronous USBDEVFS_CONTROL, SETINTERFACE, CLEAR_HALT, claiming,
// GET_CAPABILITIES, CONNECTINFO). The handler runs on umockdev's thread; every
// member takes the lock.
class EmulatedFx2 {
public:
    // A board at power-up with these EEPROMs on its I2C bus, booted from them;
    // `ids` are the chip's bare IDs when no EEPROM gives it others.
    EmulatedFx2(uint8_t bus, uint8_t port, fx2::UsbIds ids,
                std::vector<fx2::Eeprom24> eeproms = {});
    ~EmulatedFx2();
    EmulatedFx2(const EmulatedFx2&) = delete;
    EmulatedFx2& operator=(const EmulatedFx2&) = delete;

    uint8_t Bus() const { return bus_; }
    uint8_t Port() const { return port_; }
    uint8_t Address() const;
    // The IDs the host learnt when it last enumerated the board.
    fx2::UsbIds Ids() const;
    // The device descriptor the host read when it last enumerated the board.
    std::vector<uint8_t> DeviceDescriptor() const;
    bool CpuInReset() const;
    std::vector<uint8_t> Ram(uint16_t address, size_t length) const;
    std::vector<RamWrite> RamWrites() const;
    // The 16 KB main RAM at each moment the 8051 left reset (by the host's
    // CPUCS write or the boot ROM's C2 load), oldest first.
    std::vector<std::vector<uint8_t>> Starts() const;
    // How many times the 8051 left reset: Starts().size(), without the copies.
    size_t StartCount() const;
    // The bytes of the first EEPROM on the board's I2C bus as they are now
    // (firmware may have written them); empty without one.
    std::vector<uint8_t> Eeprom() const;
    // Control transfers the board has seen (a faulted one counts).
    unsigned Transfers() const;
    // Their setup packets, oldest first.
    std::vector<fx2::SetupPacket> Setups() const;
    // The nth control transfer from now (1 = the next one) gets `fault`.
    void InjectFault(unsigned nth, Fault fault);
    // The nth one from now with this bmRequestType and bRequest gets `fault`.
    void InjectFault(unsigned nth, Fault fault, uint8_t requestType, uint8_t request);

    // Endpoints beyond 0 (see EndpointQueues: the test stands in for the
    // firmware's data path). The endpoint's packet size comes from the
    // descriptors the host read; a URB for an endpoint that the alternate
    // settings in use do not have fails with ENOENT, as the kernel does.
    void SendIn(uint8_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> ReceivedOut(uint8_t address) const;
    void LimitOut(uint8_t address, size_t bytes);
    void Halt(uint8_t address);
    // Waits until `count` URBs wait on the endpoint; false when `within` passed first.
    bool WaitForPending(uint8_t address, size_t count, std::chrono::milliseconds within) const;
    // The alternate setting interface 0 uses, as the last SETINTERFACE chose.
    uint8_t Alternate() const;
    // A kernel driver holds interface 0: GETDRIVER names it, claims and URBs on
    // its endpoints fail with EBUSY. The testbed links it in sysfs.
    void BindKernelDriver(const std::string& name);
    std::string KernelDriver() const;
    // The board is pulled with URBs in flight: they end with ESHUTDOWN and can
    // be reaped; every other ioctl then fails with ENODEV, as at a disconnect.
    void Disconnect();

    // For the testbed: the device node, sysfs entry and descriptors of the board
    // at its current address.
    std::string DevNode() const;
    std::string SysPath() const;
    std::string Description() const;
    UMockdevIoctlBase* NewHandler();
    // The host enumerates the board at this address; false (nothing changed)
    // when the board is off the bus or its firmware does not answer.
    bool Enumerate(uint8_t address);
    // Runs the firmware until it takes the board off the bus (DISCON), for at
    // most `within` of board time; false when the 8051 is held or stays on.
    bool RunUntilDetached(uint64_t within);
    // Runs the firmware until the board is back on the bus, for at most `within`.
    bool RunUntilAttached(uint64_t within);
    // The chip powers up again, off the bus for the host: RAM and board time
    // start afresh and the boot ROM reads the EEPROMs as they are now, with the
    // bare IDs the board was plugged with.
    void PowerUp();

private:
    // A fault still to come: after `left` more transfers of its kind (any kind
    // when it has none).
    struct PendingFault {
        unsigned left;
        Fault fault;
        std::optional<std::pair<uint8_t, uint8_t>> kind;  // bmRequestType, bRequest
    };
    struct Outcome {
        int error = 0;  // errno for the host, 0 on success
        int length = 0;
        bool hold = false;  // never answered
    };

    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    Outcome Control(const uint8_t* setup, uint8_t* data, size_t room);
    Outcome Answer(const fx2::SetupPacket& setup, uint8_t* data);
    // Counts the transfer against the pending faults; the one now due, if any.
    std::optional<Fault> DueFault(const fx2::SetupPacket& setup);
    template <typename Done>
    bool RunFor(uint64_t within, Done done);
    std::vector<uint8_t> PeekRam(uint16_t address, size_t length) const;
    std::vector<uint8_t> MainRam() const;
    // A new chip at power-up; counts the start when its boot ROM ran the 8051.
    void Boot(std::vector<fx2::Eeprom24> eeproms);

    const uint8_t bus_;
    const uint8_t port_;
    const fx2::UsbIds plugIds_;
    mutable std::mutex mutex_;
    std::unique_ptr<fx2::Fx2Board> board_;
    uint8_t address_ = 0;
    fx2::Enumeration enumeration_;
    uint32_t enumeratedAttachment_ = 0;
    bool gone_ = false;
    std::vector<fx2::SetupPacket> setups_;
    std::vector<RamWrite> ramWrites_;
    std::vector<std::vector<uint8_t>> starts_;
    std::vector<PendingFault> faults_;
    // A URB and the program that submitted it: only that program reaps it, even
    // when several have the node open. Both are referenced while queued.
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* data;
    };
    static void Unref(const Urb& urb);
    // A bulk or interrupt URB waiting on an endpoint, with its data buffer.
    struct DataUrb {
        Urb urb;
        UMockdevIoctlData* buffer;
        uint8_t endpoint;
    };
    bool SubmitData(UMockdevIoctlClient* client, UMockdevIoctlData* urbData);
    void EndData(const void* key, size_t done, int status);
    EndpointQueues::Completion DataDone();
    size_t MaxPacket(uint8_t address) const;
    std::map<const void*, DataUrb> dataUrbs_;
    EndpointQueues endpoints_;
    std::map<uint8_t, uint8_t> alternates_;
    std::string kernelDriver_;
    mutable std::condition_variable pendingChanged_;
    // URBs held unanswered, and answered URBs waiting to be reaped.
    std::deque<Urb> held_;
    std::deque<Urb> reapable_;
};

}  // namespace usbtest
