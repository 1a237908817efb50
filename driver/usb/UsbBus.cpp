#include "UsbBus.h"

#include <kelvor.h>
#include <libusb.h>

#include <fx2/Fx2Protocol.h>

#include <utility>
#include <vector>

#include "ConfiguredIds.h"
#include "SysfsDevices.h"
#include "UsbErrors.h"
#include "UsbfsControl.h"

namespace kelvor {

namespace {

// Vendor requests to the device, OUT (0x40) and IN (0xC0).
constexpr uint8_t kVendorOut = uint8_t{LIBUSB_REQUEST_TYPE_VENDOR} |
                               uint8_t{LIBUSB_RECIPIENT_DEVICE} | uint8_t{LIBUSB_ENDPOINT_OUT};
constexpr uint8_t kVendorIn = uint8_t{LIBUSB_REQUEST_TYPE_VENDOR} |
                              uint8_t{LIBUSB_RECIPIENT_DEVICE} | uint8_t{LIBUSB_ENDPOINT_IN};

bool ReleasesCpu(uint8_t request, uint16_t value, std::span<const uint8_t> data) {
    return request == fx2::REQ_RAM && value == fx2::REG_CPUCS && !data.empty() &&
           (data[0] & fx2::CPUCS_8051RES) == 0;
}

}  // namespace

UsbBus::Board::Board(uint8_t bus, uint8_t address, uint16_t product)
    : bus_(bus), address_(address), product_(product) {}

UsbBus::Board::~Board() {
    CloseHandle();
}

UsbBus::Board::Board(Board&& other) noexcept
    : bus_(other.bus_),
      address_(other.address_),
      product_(other.product_),
      fd_(std::exchange(other.fd_, -1)) {}

uint32_t UsbBus::Board::Open(int* fd) {
    if (fd_ < 0) {
        const int rc = OpenUsbfsNode(bus_, address_);
        if (rc < 0) {
            return SystemCodeOf(rc);
        }
        fd_ = rc;
    }
    *fd = fd_;
    return KELVOR_SUCCESS;
}

void UsbBus::Board::CloseHandle() {
    if (fd_ >= 0) {
        CloseUsbfsNode(std::exchange(fd_, -1));
    }
}

uint32_t UsbBus::Scan() {
    const DeviceIdList ids = LoadConfiguredIds();
    const auto now = RenumerationWatch::Clock::now();

    const std::vector<SysfsUsbDevice> devices = ListUsbDevices();
    std::vector<RenumerationWatch::Present> present;
    std::map<PortPath, const SysfsUsbDevice*> found;
    for (const SysfsUsbDevice& device : devices) {
        present.push_back({device.port, device.address});
        if (watch_.Claims(device.port, device.address, now) ||
            ids.Matches(device.vendor, device.product)) {
            found.emplace(device.port, &device);
        }
    }
    watch_.Retain(present, now);

    // A device back at a new address on the same port is a new device.
    std::erase_if(boards_, [&](const auto& entry) {
        const auto it = found.find(entry.first);
        return it == found.end() || it->second->address != entry.second.Address();
    });
    for (const auto& [port, device] : found) {
        if (!boards_.contains(port)) {
            boards_.emplace(port, Board(port.bus, device->address, device->product));
        }
    }

    std::vector<PortPath> ports;
    for (const auto& entry : boards_) {
        ports.push_back(entry.first);
    }
    table_.Update(ports);
    return table_.Mask();
}

void UsbBus::Forget() {
    boards_.clear();
    table_.Clear();
}

std::pair<const PortPath*, UsbBus::Board*> UsbBus::BoardAt(unsigned index) {
    if (table_.Mask() == 0) {
        Scan();
    }
    const PortPath* port = table_.At(index);
    if (!port) {
        return {nullptr, nullptr};
    }
    const auto it = boards_.find(*port);
    return {port, it == boards_.end() ? nullptr : &it->second};
}

uint32_t UsbBus::ProductId(unsigned index, uint32_t* productId) {
    const auto [port, board] = BoardAt(index);
    if (!board) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    *productId = board->Product();
    return KELVOR_SUCCESS;
}

void UsbBus::Close(unsigned index) {
    if (const auto [port, board] = BoardAt(index); board) {
        board->CloseHandle();
    }
}

uint32_t UsbBus::Transfer(unsigned index, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t windex, uint8_t* data, uint16_t length, int* transferred) {
    if (length > kMaxControlData) {
        return KELVOR_ERROR_INVALID_PARAMETER;
    }
    const auto [port, board] = BoardAt(index);
    if (!board) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    int fd = -1;
    if (const uint32_t rc = board->Open(&fd); rc != KELVOR_SUCCESS) {
        return rc;
    }
    // One synchronous ioctl per request, where libusb would submit and reap an URB.
    const int rc = UsbfsControl(fd, requestType, request, value, windex, data, length, kTimeoutMs);
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        board->CloseHandle();
    }
    *transferred = rc;
    // The board may drop off the bus before it finishes the status stage of the
    // request that starts its firmware.
    if (requestType == kVendorOut &&
        ReleasesCpu(request, value, std::span<const uint8_t>(data, length)) &&
        (rc >= 0 || rc == LIBUSB_ERROR_NO_DEVICE || rc == LIBUSB_ERROR_IO)) {
        watch_.Expect(*port, board->Address(), RenumerationWatch::Clock::now());
    }
    return SystemCodeOf(rc);
}

uint32_t UsbBus::Write(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                       std::span<const uint8_t> data) {
    int transferred = 0;
    // The ioctl takes a mutable pointer for both directions; it does not write to OUT data.
    return Transfer(index, kVendorOut, request, value, windex, const_cast<uint8_t*>(data.data()),
                    static_cast<uint16_t>(data.size()), &transferred);
}

uint32_t UsbBus::Read(unsigned index, uint8_t request, uint16_t value, uint16_t windex,
                      std::span<uint8_t> buffer, size_t* received) {
    int transferred = 0;
    const uint32_t rc = Transfer(index, kVendorIn, request, value, windex, buffer.data(),
                                 static_cast<uint16_t>(buffer.size()), &transferred);
    *received = rc == KELVOR_SUCCESS ? static_cast<size_t>(transferred) : 0;
    return rc;
}

}  // namespace kelvor
