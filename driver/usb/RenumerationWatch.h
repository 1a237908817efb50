#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "PortPath.h"

namespace kelvor {

// Boards that were just given firmware leave the bus and come back on the same
// port, usually under the firmware's own IDs. The device that comes back stays a
// board whatever its IDs, as long as it stays plugged in.
class RenumerationWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long after the release a device on that port is still taken for the board.
    static constexpr Clock::duration kWindow = std::chrono::seconds(30);

    struct Present {
        PortPath port;
        uint8_t address = 0;
    };

    // The board on `port`, at `address`, has been told to start its firmware.
    void Expect(const PortPath& port, uint8_t address, Clock::time_point now);
    // True when the device at `port`/`address` is a board coming back (or one
    // that came back earlier and is still there).
    bool Claims(const PortPath& port, uint8_t address, Clock::time_point now);
    // Drops boards that came back and have since left, and expectations past their window.
    void Retain(const std::vector<Present>& present, Clock::time_point now);

private:
    struct Expected {
        uint8_t oldAddress;
        Clock::time_point deadline;
    };
    std::map<PortPath, Expected> expected_;
    std::map<PortPath, uint8_t> returned_;
};

}  // namespace kelvor
