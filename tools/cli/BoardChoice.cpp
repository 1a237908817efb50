#include "BoardChoice.h"

#include <algorithm>
#include <optional>
#include <set>

#include "ExitStatus.h"
#include "NoBoard.h"

namespace quorvel {

namespace {

// A bus the library cannot use gives its code; one without the entry has
// nothing to refresh.
uint32_t RefreshBus(const TKelvorBinding& lib) {
    const uint32_t reload = lib.ReloadDeviceLinks();
    return reload == KELVOR_ERROR_PROC_NOT_FOUND ? 0 : reload;
}

ChosenBoards Failure(int status, uint32_t code, std::string message) {
    return {{}, status, code, std::move(message)};
}

}  // namespace

std::string RepeatedBoard(const BoardChoice& choice) {
    std::set<uint32_t> devices;
    for (uint32_t device : choice.devices) {
        if (!devices.insert(device).second) {
            return "--device " + std::to_string(device) + " is given twice";
        }
    }
    std::set<std::string> ports;
    for (const std::string& port : choice.ports) {
        if (!ports.insert(port).second) {
            return "--port " + port + " is given twice";
        }
    }
    return {};
}

ChosenBoards ChooseBoards(const TKelvorBinding& lib, const BoardChoice& choice) {
    const bool named = !choice.devices.empty() || !choice.ports.empty();
    if (named && choice.ports.empty()) {
        return {choice.devices, kExitSuccess, 0, {}};
    }
    if (const uint32_t code = RefreshBus(lib); code != 0) {
        return Failure(kExitDeviceFailure, code, {});
    }
    ChosenBoards chosen;
    if (choice.all) {
        const uint32_t mask = lib.Devices();
        for (uint32_t i = 0; i < kMaxDevices; ++i) {
            if ((mask & (1u << i)) != 0) {
                chosen.devices.push_back(i);
            }
        }
        if (chosen.devices.empty()) {
            return Failure(kExitDeviceFailure, KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                           std::string(kNoBoardPresent));
        }
        return chosen;
    }
    if (!named) {
        const std::optional<uint32_t> lowest = lib.LowestDevice();
        if (!lowest) {
            return Failure(kExitDeviceFailure, KELVOR_ERROR_DEVICE_NOT_CONNECTED,
                           std::string(kNoBoardPresent));
        }
        return {{*lowest}, kExitSuccess, 0, {}};
    }
    if (!lib.HasDetails()) {
        return Failure(kExitDeviceFailure, KELVOR_ERROR_PROC_NOT_FOUND,
                       "--port: the device library cannot tell port paths");
    }
    chosen.devices = choice.devices;
    for (const std::string& port : choice.ports) {
        const std::optional<uint32_t> device = lib.DeviceAtPort(port);
        if (!device) {
            return Failure(kExitUsage, 0, "--port " + port + ": no board is plugged there");
        }
        if (std::find(chosen.devices.begin(), chosen.devices.end(), *device) !=
            chosen.devices.end()) {
            return Failure(kExitUsage, 0,
                           "--port " + port + " names board " + std::to_string(*device) +
                               ", which is already named");
        }
        chosen.devices.push_back(*device);
    }
    return chosen;
}

}  // namespace quorvel
