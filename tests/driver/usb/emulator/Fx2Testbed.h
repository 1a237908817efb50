#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "EmulatedFx2.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usbtest {

// A umockdev testbed with FX2 boards on bus 1, one per hub port of the root
// hub. Make it before anything opens libusb; programs started afterwards from
// this process inherit it. Its members may be called while the follower's
// thread changes the bus.
class Fx2Testbed {
public:
    Fx2Testbed();
    ~Fx2Testbed();
    Fx2Testbed(const Fx2Testbed&) = delete;
    Fx2Testbed& operator=(const Fx2Testbed&) = delete;

    // True when the process runs under umockdev-wrapper (checked after the testbed exists).
    static bool InMockEnvironment();

    // A board on port 1-`port` at the next free address, booted from its
    // EEPROMs: enumerated under a C0 or C2 header's IDs, else bare as `ids`. A
    // C2 image's firmware runs when the board is stepped (Renumerate, or
    // FollowRenumeration). Throws when the board does not enumerate.
    EmulatedFx2& Plug(uint8_t port, fx2::UsbIds ids = {}, std::vector<fx2::Eeprom24> eeproms = {});
    // The board is pulled and is no longer followed: its URBs in flight end
    // (EmulatedFx2::Disconnect) and its node stays open to the programs that
    // have it, answering ENODEV, as the kernel's does.
    void Unplug(EmulatedFx2& board);
    // A kernel driver holds the board's interface 0: the board refuses claims
    // (EmulatedFx2::BindKernelDriver) and sysfs links the interface to it.
    void BindKernelDriver(EmulatedFx2& board, const std::string& name);
    // Runs the board's firmware: when it re-enumerates, the board leaves and comes
    // back on the same port at a new address, under the IDs the host reads from
    // the firmware's descriptors. False when the 8051 is held, the firmware stays
    // on the bus, or it does not answer the host's enumeration.
    bool Renumerate(EmulatedFx2& board);
    // The two halves of Renumerate, for looking at the bus while the board is away.
    bool LeaveForRenumeration(EmulatedFx2& board);
    bool ComeBack(EmulatedFx2& board);
    // The board leaves the bus, the chip powers up again from its EEPROMs as
    // they are now (EmulatedFx2::PowerUp) and comes back on the same port at a
    // new address; false when it does not enumerate (it stays off the bus).
    bool PowerCycle(EmulatedFx2& board);

    // From the testbed's own thread, every few milliseconds of wall time: runs
    // the board's firmware about as fast as the wall clock, from each start of
    // the 8051 and each return for as long as Renumerate allows, and brings the
    // board back as Renumerate does each time its firmware takes it off the
    // bus. For programs the test runs, which the test cannot step. Until
    // StopFollowing, Unplug or the testbed's end; a board that does not come
    // back is no longer followed. The test does not step a followed board.
    void FollowRenumeration(EmulatedFx2& board);
    // Once this returns, the thread leaves the board alone.
    void StopFollowing(EmulatedFx2& board);

private:
    struct Followed {
        EmulatedFx2* board;
        size_t starts;  // the board's StartCount when `ran` began
        uint64_t ran;   // board time run since a start or a return
    };

    // The caller holds mutex_ for all of these.
    // Enumerates the board and puts it on the bus; false when it does not enumerate.
    bool Attach(EmulatedFx2& board);
    // Takes the board off the bus, if it is there.
    void Remove(EmulatedFx2& board);
    bool Leave(EmulatedFx2& board);
    bool Return(EmulatedFx2& board);
    // One look at a followed board; false when it left and did not come back.
    bool Step(Followed& followed);

    void Follow(std::stop_token stop);

    UMockdevTestbed* testbed_;
    // The umockdev testbed and everything below: the test's thread and the
    // follower both change the bus.
    std::mutex mutex_;
    uint8_t nextAddress_ = 2;
    std::vector<std::unique_ptr<EmulatedFx2>> boards_;
    std::unordered_set<const EmulatedFx2*> onBus_;
    std::vector<Followed> followed_;
    std::condition_variable_any followChanged_;
    std::jthread follower_;  // started by the first FollowRenumeration
};

}  // namespace usbtest
