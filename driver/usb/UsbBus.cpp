#include "UsbBus.h"

#include <kelvor.h>
#include <libusb.h>

#include "Fx2Protocol.h"

#include <tuple>
#include <utility>
#include <vector>

#include "ConfiguredIds.h"
#include "KernelDriver.h"
#include "LastErrorText.h"
#include "UsbErrors.h"

namespace kelvor {

namespace {

// Vendor requests to the device, OUT (0x40) and IN (0xC0).
constexpr uint8_t kVendorOut = uint8_t{LIBUSB_REQUEST_TYPE_VENDOR} |
                               uint8_t{LIBUSB_RECIPIENT_DEVICE} | uint8_t{LIBUSB_ENDPOINT_OUT};
constexpr uint8_t kVendorIn = uint8_t{LIBUSB_REQUEST_TYPE_VENDOR} |
                              uint8_t{LIBUSB_RECIPIENT_DEVICE} | uint8_t{LIBUSB_ENDPOINT_IN};
// USB 3 allows seven tiers of hubs below the root.
constexpr int kMaxPortDepth = 7;

bool ReleasesCpu(uint8_t request, uint16_t value, std::span<const uint8_t> data) {
    return request == fx2::REQ_RAM && value == fx2::REG_CPUCS && !data.empty() &&
           (data[0] & fx2::CPUCS_8051RES) == 0;
}

}  // namespace

UsbBus::Board::Board(libusb_device* device, uint8_t address,
                     const libusb_device_descriptor& descriptor)
    : device_(libusb_ref_device(device)),
      address_(address),
      vendor_(descriptor.idVendor),
      product_(descriptor.idProduct),
      serialIndex_(descriptor.iSerialNumber) {}

UsbBus::Board::~Board() {
    CloseHandle();
    if (device_) {
        libusb_unref_device(device_);
    }
}

UsbBus::Board::Board(Board&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      address_(other.address_),
      vendor_(other.vendor_),
      product_(other.product_),
      serialIndex_(other.serialIndex_),
      serial_(std::move(other.serial_)),
      hold_(std::move(other.hold_)),
      handle_(std::exchange(other.handle_, nullptr)),
      claimed_(std::move(other.claimed_)),
      alternates_(std::move(other.alternates_)) {}

uint32_t UsbBus::Board::Open(libusb_device_handle** handle) {
    if (const uint32_t rc = hold_.Take(libusb_get_bus_number(device_), address_);
        rc != KELVOR_SUCCESS) {
        return rc;
    }
    if (!handle_) {
        if (const int rc = libusb_open(device_, &handle_); rc != 0) {
            handle_ = nullptr;
            return SystemCodeOf(rc);
        }
    }
    *handle = handle_;
    return KELVOR_SUCCESS;
}

uint32_t UsbBus::Board::Hold() {
    return hold_.Take(libusb_get_bus_number(device_), address_);
}

const std::string& UsbBus::Board::Serial() {
    if (serial_) {
        return *serial_;
    }
    serial_.emplace();
    if (serialIndex_ == 0) {
        return *serial_;
    }
    // A standard request: no hold needed, another program's hold does not stop it.
    libusb_device_handle* handle = handle_;
    if (!handle && libusb_open(device_, &handle) != 0) {
        return *serial_;
    }
    unsigned char text[KELVOR_SERIAL_SIZE] = {};
    if (const int n = libusb_get_string_descriptor_ascii(handle, serialIndex_, text, sizeof text);
        n > 0) {
        serial_->assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    }
    if (handle != handle_) {
        libusb_close(handle);
    }
    return *serial_;
}

uint32_t UsbBus::Board::Claim(const PortPath& port, uint8_t configuration,
                              uint8_t interfaceNumber) {
    if (claimed_.contains(interfaceNumber)) {
        return KELVOR_SUCCESS;
    }
    // Never detached: the user decides whether the driver lets go.
    if (libusb_kernel_driver_active(handle_, interfaceNumber) == 1) {
        SetLastErrorText(KernelDriverText(port, configuration, interfaceNumber));
        return KELVOR_ERROR_KERNEL_DRIVER;
    }
    if (const int rc = libusb_claim_interface(handle_, interfaceNumber); rc != 0) {
        return SystemCodeOf(rc);
    }
    claimed_.insert(interfaceNumber);
    return KELVOR_SUCCESS;
}

void UsbBus::Board::CloseHandle() {
    if (handle_) {
        for (const uint8_t interfaceNumber : claimed_) {
            libusb_release_interface(handle_, interfaceNumber);
        }
    }
    DropHandle();
    hold_.Release();
}

void UsbBus::Board::DropHandle() {
    claimed_.clear();
    if (handle_) {
        libusb_close(std::exchange(handle_, nullptr));
    }
}

UsbBus::UsbBus() {
    if (libusb_init(&context_) != 0) {
        context_ = nullptr;
    }
}

UsbBus::~UsbBus() {
    boards_.clear();
    if (context_) {
        libusb_exit(context_);
    }
}

uint32_t UsbBus::Scan() {
    if (!context_) {
        return 0;
    }
    const DeviceIdList ids = LoadConfiguredIds();
    const auto now = RenumerationWatch::Clock::now();

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    std::vector<RenumerationWatch::Present> present;
    std::map<PortPath, libusb_device*> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        uint8_t ports[kMaxPortDepth];
        const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
        libusb_device_descriptor descriptor{};
        // Root hubs have no port path and are never boards.
        if (depth <= 0 || libusb_get_device_descriptor(device, &descriptor) != 0) {
            continue;
        }
        PortPath port{libusb_get_bus_number(device), {ports, ports + depth}};
        const uint8_t address = libusb_get_device_address(device);
        present.push_back({port, address});
        if (watch_.Claims(port, address, now) ||
            ids.Matches(descriptor.idVendor, descriptor.idProduct)) {
            found.emplace(std::move(port), device);
        }
    }
    watch_.Retain(present, now);

    std::erase_if(boards_, [&](const auto& entry) {
        const auto it = found.find(entry.first);
        const bool left = it == found.end() || it->second != entry.second.Device();
        if (left && entry.second.Held()) {
            if (const std::optional<unsigned> index = table_.IndexOf(entry.first)) {
                carried_[entry.first] = *index;
            }
        }
        return left;
    });
    for (const auto& [port, device] : found) {
        if (!boards_.contains(port)) {
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(device, &descriptor);
            Board& board =
                boards_.emplace(port, Board(device, libusb_get_device_address(device), descriptor))
                    .first->second;
            // Held again before anything else can be sent; when another program
            // was quicker, the next request here says so (170).
            if (carried_.erase(port) != 0) {
                board.Hold();
            }
        }
    }
    if (count >= 0) {
        libusb_free_device_list(list, 1);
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
    carried_.clear();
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

uint32_t UsbBus::Details(unsigned index, KelvorDeviceDetails* details) {
    const auto [port, board] = BoardAt(index);
    if (!board) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    *details = KelvorDeviceDetails{};
    details->vendorId = board->Vendor();
    details->productId = board->Product();
    port->Text().copy(details->portPath, sizeof details->portPath - 1);
    board->Serial().copy(details->serial, sizeof details->serial - 1);
    return KELVOR_SUCCESS;
}

void UsbBus::Close(unsigned index) {
    if (const auto [port, board] = BoardAt(index); board) {
        board->CloseHandle();
    }
    std::erase_if(carried_, [index](const auto& entry) { return entry.second == index; });
}

uint32_t UsbBus::OpenBoard(unsigned index, const PortPath** port, Board** board,
                           libusb_device_handle** handle) {
    std::tie(*port, *board) = BoardAt(index);
    if (!*board) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    return (*board)->Open(handle);
}

uint32_t UsbBus::Transfer(unsigned index, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t windex, uint8_t* data, uint16_t length, int* transferred) {
    const PortPath* port = nullptr;
    Board* board = nullptr;
    libusb_device_handle* handle = nullptr;
    if (const uint32_t rc = OpenBoard(index, &port, &board, &handle); rc != KELVOR_SUCCESS) {
        return rc;
    }
    const int rc = libusb_control_transfer(handle, requestType, request, value, windex, data,
                                           length, kTimeoutMs);
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        board->DropHandle();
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
    // libusb takes a mutable pointer for both directions; it does not write to OUT data.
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

uint32_t UsbBus::EndpointTransfer(unsigned index, uint8_t address, std::span<uint8_t> data,
                                  unsigned timeoutMs, size_t* done) {
    *done = 0;
    const PortPath* port = nullptr;
    Board* board = nullptr;
    libusb_device_handle* handle = nullptr;
    if (const uint32_t rc = OpenBoard(index, &port, &board, &handle); rc != KELVOR_SUCCESS) {
        return rc;
    }
    Endpoint endpoint;
    if (const uint32_t rc = FindEndpoint(board->Device(), board->Alternates(), address, &endpoint);
        rc != KELVOR_SUCCESS) {
        return rc;
    }
    if (endpoint.transferType != LIBUSB_TRANSFER_TYPE_BULK &&
        endpoint.transferType != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        return KELVOR_ERROR_NOT_SUPPORTED;
    }
    if (const uint32_t rc = board->Claim(*port, endpoint.configuration, endpoint.interfaceNumber);
        rc != KELVOR_SUCCESS) {
        return rc;
    }
    int transferred = 0;
    const int length = static_cast<int>(data.size());
    const int rc =
        endpoint.transferType == LIBUSB_TRANSFER_TYPE_BULK
            ? libusb_bulk_transfer(handle, address, data.data(), length, &transferred, timeoutMs)
            : libusb_interrupt_transfer(handle, address, data.data(), length, &transferred,
                                        timeoutMs);
    *done = static_cast<size_t>(transferred);
    if (rc == LIBUSB_ERROR_PIPE) {
        libusb_clear_halt(handle, address);
    } else if (rc == LIBUSB_ERROR_NO_DEVICE) {
        board->DropHandle();
    }
    return SystemCodeOf(rc);
}

uint32_t UsbBus::SelectInterface(unsigned index, uint8_t interfaceNumber, uint8_t alternate) {
    const PortPath* port = nullptr;
    Board* board = nullptr;
    libusb_device_handle* handle = nullptr;
    if (const uint32_t rc = OpenBoard(index, &port, &board, &handle); rc != KELVOR_SUCCESS) {
        return rc;
    }
    uint8_t configuration = 0;
    if (const uint32_t rc =
            FindAlternateSetting(board->Device(), interfaceNumber, alternate, &configuration);
        rc != KELVOR_SUCCESS) {
        return rc;
    }
    if (const uint32_t rc = board->Claim(*port, configuration, interfaceNumber);
        rc != KELVOR_SUCCESS) {
        return rc;
    }
    const int rc = libusb_set_interface_alt_setting(handle, interfaceNumber, alternate);
    if (rc == 0) {
        board->Alternates()[interfaceNumber] = alternate;
    } else if (rc == LIBUSB_ERROR_NO_DEVICE) {
        board->DropHandle();
    }
    return SystemCodeOf(rc);
}

uint32_t UsbBus::ReadDescriptor(unsigned index, uint8_t type, uint8_t descriptorIndex,
                                uint16_t language, std::span<uint8_t> buffer, size_t* received) {
    int transferred = 0;
    const uint32_t rc = Transfer(index, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                 static_cast<uint16_t>(type << 8 | descriptorIndex), language,
                                 buffer.data(), static_cast<uint16_t>(buffer.size()), &transferred);
    *received = rc == KELVOR_SUCCESS ? static_cast<size_t>(transferred) : 0;
    return rc;
}

}  // namespace kelvor
