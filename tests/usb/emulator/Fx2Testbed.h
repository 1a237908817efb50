#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "EmulatedFx2.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usbtest {

// A umockdev testbed with FX2 boards on bus 1, one per hub port of the root
// hub. Make it before anything opens libusb; programs started afterwards from
// this process inherit it.
class Fx2Testbed {
public:
    Fx2Testbed();
    ~Fx2Testbed();
    Fx2Testbed(const Fx2Testbed&) = delete;
    Fx2Testbed& operator=(const Fx2Testbed&) = delete;

    // True when the process runs under umockdev-wrapper (checked after the testbed exists).
    static bool InMockEnvironment();

    // A board on port 1-`port` at the next free address.
    EmulatedFx2& Plug(uint8_t port, fx2::UsbIds ids = {});
    // The board leaves the bus (its node answers ENODEV when it was faulted so).
    void Unplug(EmulatedFx2& board);
    // Runs the board's firmware: when it re-enumerates, the board leaves and comes
    // back on the same port at a new address, under the IDs the host reads from
    // the firmware's descriptors. False when the 8051 is held, the firmware stays
    // on the bus, or it does not answer the host's enumeration.
    bool Renumerate(EmulatedFx2& board);
    // The two halves of Renumerate, for looking at the bus while the board is away.
    bool LeaveForRenumeration(EmulatedFx2& board);
    bool ComeBack(EmulatedFx2& board);

private:
    // Enumerates the board and puts it on the bus; false when it does not enumerate.
    bool Attach(EmulatedFx2& board);
    void Remove(EmulatedFx2& board);

    UMockdevTestbed* testbed_;
    uint8_t nextAddress_ = 2;
    std::vector<std::unique_ptr<EmulatedFx2>> boards_;
};

}  // namespace usbtest
