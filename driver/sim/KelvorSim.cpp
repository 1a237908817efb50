// The device library entries over the simulated bus.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ChangeFeed.h"
#include "KelvorRequestCheck.h"
#include "SimBus.h"
#include "kelvor.h"

namespace {

struct LibraryState {
    std::mutex mutex;
    // The devices found by the last enumeration, until ClearDevices.
    std::optional<uint32_t> devices;
    std::string devicesBus;
    std::unique_ptr<simbus::ChangeFeed> feed;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

// A program that finds no bus starts one with a bare board plugged, as if the
// user had plugged one in.
uint32_t OpenBus(const std::string& dir, std::unique_ptr<simbus::Bus>* bus) {
    return simbus::Bus::Open(dir, simbus::NewBus::WithBareBoard, bus);
}

}  // namespace

extern "C" {

KELVOR_API uint32_t GetDevices(void) {
    LibraryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string dir = simbus::BusDirectory();
    if (state.devices && state.devicesBus == dir) {
        return *state.devices;
    }
    std::unique_ptr<simbus::Bus> bus;
    if (OpenBus(dir, &bus) != 0) {
        return 0;
    }
    state.devices = bus->PresentMask();
    state.devicesBus = dir;
    return *state.devices;
}

KELVOR_API uint32_t QueryDeviceInfo(uint32_t device, uint32_t* productId, void*, void*, void*,
                                    void*) {
    if (!kelvor::ValidDevice(device) || productId == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::unique_ptr<simbus::Bus> bus;
    if (const uint32_t code = OpenBus(simbus::BusDirectory(), &bus)) {
        return code;
    }
    return bus->ProductId(device, productId);
}

KELVOR_API uint32_t KELVOR_CloseDevice(uint32_t device) {
    if (!kelvor::ValidDevice(device)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    simbus::Bus::Release(simbus::BusDirectory(), device);
    return KELVOR_SUCCESS;
}

KELVOR_API uint32_t ClearDevices(void) {
    LibraryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.devices.reset();
    simbus::Bus::Release(simbus::BusDirectory(), std::nullopt);
    return KELVOR_SUCCESS;
}

KELVOR_API uint32_t KELVOR_ReloadDeviceLinks(void) {
    // The server finds the boards that came back as they come.
    std::unique_ptr<simbus::Bus> bus;
    return OpenBus(simbus::BusDirectory(), &bus);
}

KELVOR_API uint32_t GenericVendorWrite(uint32_t device, uint32_t request, uint32_t value,
                                       uint32_t index, uint32_t count, const uint8_t* data) {
    if (!kelvor::ValidVendorRequest(device, request, value, index, count, data)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::unique_ptr<simbus::Bus> bus;
    if (const uint32_t code = OpenBus(simbus::BusDirectory(), &bus)) {
        return code;
    }
    return bus->VendorWrite(device, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                            static_cast<uint16_t>(index), std::span<const uint8_t>(data, count),
                            simbus::Hold::Take);
}

KELVOR_API uint32_t GenericVendorRead(uint32_t device, uint32_t request, uint32_t value,
                                      uint32_t index, uint32_t* count, uint8_t* buffer) {
    if (count == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    const uint32_t wanted = *count;
    *count = 0;
    if (!kelvor::ValidVendorRequest(device, request, value, index, wanted, buffer)) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::unique_ptr<simbus::Bus> bus;
    if (const uint32_t code = OpenBus(simbus::BusDirectory(), &bus)) {
        return code;
    }
    size_t received = 0;
    const uint32_t code =
        bus->VendorRead(device, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                        static_cast<uint16_t>(index), std::span<uint8_t>(buffer, wanted), &received,
                        simbus::Hold::Take);
    *count = static_cast<uint32_t>(received);
    return code;
}

KELVOR_API uint32_t KELVOR_GetDeviceDetails(uint32_t device, KelvorDeviceDetails* details) {
    if (!kelvor::ValidDevice(device) || details == nullptr) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    std::unique_ptr<simbus::Bus> bus;
    if (const uint32_t code = OpenBus(simbus::BusDirectory(), &bus)) {
        return code;
    }
    const std::vector<simbus::BoardView> boards = bus->Boards();
    const auto board = std::find_if(boards.begin(), boards.end(), [&](const auto& view) {
        return view.index == device && view.present;
    });
    if (board == boards.end()) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    *details = KelvorDeviceDetails{};
    details->vendorId = board->ids.vendor;
    details->productId = board->ids.product;
    // Every simulated board sits on port index + 1 of bus 1's root hub; none has a serial.
    std::snprintf(details->portPath, sizeof details->portPath, "1-%u", device + 1);
    return KELVOR_SUCCESS;
}

KELVOR_API int KELVOR_GetChangeFeed(void) {
    LibraryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    const std::string dir = simbus::BusDirectory();
    if (!state.feed || state.feed->Directory() != dir) {
        state.feed.reset();
        std::unique_ptr<simbus::Bus> bus;
        if (OpenBus(dir, &bus) != 0) {
            return -1;
        }
        bus.reset();
        state.feed = simbus::ChangeFeed::Open(dir);
    }
    return state.feed ? state.feed->Fd() : -1;
}

KELVOR_API uint32_t KELVOR_ReadChangeFeed(void) {
    LibraryState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    return state.feed ? state.feed->Read() : 0;
}

}  // extern "C"
