#include "EmulatedFx2.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

namespace usbtest {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr size_t kSetupSize = 8;
// libkelvor's timeout, in board time.
constexpr uint64_t kRequestTimeout = 1000 * fx2::kTicksPerMs;
// How much board time the testbed runs between looks at the bus.
constexpr uint64_t kLookTicks = fx2::kTicksPerMs;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// An endpoint of the alternate settings in use, as the configuration descriptor gives it.
struct EndpointShape {
    uint8_t interfaceNumber = 0;
    uint8_t type = 0;  // bmAttributes bits 1:0
    size_t maxPacket = 0;
};

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kEndpointDescriptor = 0x05;
constexpr uint8_t kInterruptType = 0x03;

std::optional<EndpointShape> FindEndpoint(const std::vector<uint8_t>& config,
                                          const std::map<uint8_t, uint8_t>& alternates,
                                          uint8_t address) {
    bool inUse = false;
    uint8_t interfaceNumber = 0;
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const uint8_t* d = config.data() + at;
        if (at + d[0] > config.size()) {
            break;
        }
        if (d[1] == kInterfaceDescriptor && d[0] >= 4) {
            interfaceNumber = d[2];
            const auto chosen = alternates.find(interfaceNumber);
            inUse = d[3] == (chosen == alternates.end() ? 0 : chosen->second);
        } else if (d[1] == kEndpointDescriptor && d[0] >= 6 && inUse && d[2] == address) {
            return EndpointShape{interfaceNumber, static_cast<uint8_t>(d[3] & 0x03),
                                 static_cast<size_t>(Le16(d + 4) & 0x7FF)};
        }
    }
    return std::nullopt;
}

// The caller's memory cannot be read: it was killed in the middle of the call.
bool Unreadable(UMockdevIoctlClient* client) {
    Complete(client, -1, EFAULT);
    return true;
}

}  // namespace

EmulatedFx2::EmulatedFx2(uint8_t bus, uint8_t port, fx2::UsbIds ids,
                         std::vector<fx2::Eeprom24> eeproms)
    : bus_(bus), port_(port), plugIds_(ids) {
    Boot(std::move(eeproms));
    enumeration_.ids = board_->BareIds();
}

EmulatedFx2::~EmulatedFx2() {
    for (const auto& [key, data] : dataUrbs_) {
        if (data.buffer) {
            g_object_unref(data.buffer);
        }
        Unref(data.urb);
    }
    for (const Urb& urb : held_) {
        Unref(urb);
    }
    for (const Urb& urb : reapable_) {
        Unref(urb);
    }
}

uint8_t EmulatedFx2::Address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

fx2::UsbIds EmulatedFx2::Ids() const {
    std::lock_guard lock(mutex_);
    return enumeration_.ids;
}

std::vector<uint8_t> EmulatedFx2::DeviceDescriptor() const {
    std::lock_guard lock(mutex_);
    return enumeration_.device;
}

bool EmulatedFx2::CpuInReset() const {
    std::lock_guard lock(mutex_);
    return board_->CpuInReset();
}

std::vector<uint8_t> EmulatedFx2::Ram(uint16_t address, size_t length) const {
    std::lock_guard lock(mutex_);
    return PeekRam(address, length);
}

std::vector<uint8_t> EmulatedFx2::PeekRam(uint16_t address, size_t length) const {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = board_->Peek(static_cast<uint16_t>(address + i));
    }
    return bytes;
}

std::vector<uint8_t> EmulatedFx2::MainRam() const {
    return PeekRam(fx2::MAIN_RAM.first, fx2::MAIN_RAM.last + 1u - fx2::MAIN_RAM.first);
}

std::vector<RamWrite> EmulatedFx2::RamWrites() const {
    std::lock_guard lock(mutex_);
    return ramWrites_;
}

std::vector<std::vector<uint8_t>> EmulatedFx2::Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

size_t EmulatedFx2::StartCount() const {
    std::lock_guard lock(mutex_);
    return starts_.size();
}

std::vector<uint8_t> EmulatedFx2::Eeprom() const {
    std::lock_guard lock(mutex_);
    const std::vector<fx2::Eeprom24>& eeproms = board_->I2c().Targets();
    return eeproms.empty() ? std::vector<uint8_t>{} : eeproms.front().Contents();
}

void EmulatedFx2::Boot(std::vector<fx2::Eeprom24> eeproms) {
    board_ = std::make_unique<fx2::Fx2Board>(plugIds_, std::move(eeproms));
    enumeratedAttachment_ = board_->Usb().Attachments();
    if (!board_->CpuInReset()) {
        starts_.push_back(MainRam());
    }
}

void EmulatedFx2::PowerUp() {
    std::lock_guard lock(mutex_);
    Boot(fx2::Eeprom24::PoweredUp(board_->I2c().Targets()));
}

unsigned EmulatedFx2::Transfers() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(setups_.size());
}

std::vector<fx2::SetupPacket> EmulatedFx2::Setups() const {
    std::lock_guard lock(mutex_);
    return setups_;
}

void EmulatedFx2::InjectFault(unsigned nth, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back({nth, fault, std::nullopt});
}

void EmulatedFx2::InjectFault(unsigned nth, Fault fault, uint8_t requestType, uint8_t request) {
    std::lock_guard lock(mutex_);
    faults_.push_back({nth, fault, std::pair(requestType, request)});
}

std::optional<Fault> EmulatedFx2::DueFault(const fx2::SetupPacket& setup) {
    std::optional<Fault> due;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->kind && *it->kind != std::pair(setup.requestType, setup.request)) {
            ++it;
        } else if (--it->left == 0) {
            if (!due) {
                due = it->fault;
            }
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

bool EmulatedFx2::Enumerate(uint8_t address) {
    std::lock_guard lock(mutex_);
    fx2::Enumeration e = fx2::Enumerate(*board_, address, kRequestTimeout);
    if (!e.error.empty() || !board_->Usb().Attached()) {
        return false;
    }
    enumeration_ = std::move(e);
    enumeratedAttachment_ = board_->Usb().Attachments();
    address_ = address;
    gone_ = false;
    return true;
}

template <typename Done>
bool EmulatedFx2::RunFor(uint64_t within, Done done) {
    for (uint64_t ran = 0; !done(); ran += kLookTicks) {
        if (ran >= within || board_->CpuInReset()) {
            return false;
        }
        board_->Run(kLookTicks);
    }
    return true;
}

bool EmulatedFx2::RunUntilDetached(uint64_t within) {
    std::lock_guard lock(mutex_);
    // A DISCON pulse shorter than a look still counts as one more attachment.
    return RunFor(within, [this] {
        return !board_->Usb().Attached() || board_->Usb().Attachments() != enumeratedAttachment_;
    });
}

bool EmulatedFx2::RunUntilAttached(uint64_t within) {
    std::lock_guard lock(mutex_);
    return RunFor(within, [this] { return board_->Usb().Attached(); });
}

std::string EmulatedFx2::DevNode() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus_, Address());
    return node;
}

std::string EmulatedFx2::SysPath() const {
    return "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus_) + "/" +
           std::to_string(bus_) + "-" + std::to_string(port_);
}

std::string EmulatedFx2::Description() const {
    std::lock_guard lock(mutex_);
    char num[8];
    std::string hex;
    std::vector<uint8_t> descriptors = enumeration_.device;
    descriptors.insert(descriptors.end(), enumeration_.configuration.begin(),
                       enumeration_.configuration.end());
    for (uint8_t b : descriptors) {
        std::snprintf(num, sizeof num, "%02X", b);
        hex += num;
    }
    char bus[4], dev[4];
    std::snprintf(bus, sizeof bus, "%03u", bus_);
    std::snprintf(dev, sizeof dev, "%03u", address_);
    const std::string sys = SysPath().substr(std::strlen("/sys"));
    return "P: " + sys + "\nN: bus/usb/" + bus + "/" + dev +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=" + bus +
           "\nE: DEVNUM=" + dev + "\nE: DEVNAME=/dev/bus/usb/" + bus + "/" + dev +
           "\nA: busnum=" + std::to_string(bus_) + "\\n\nA: devnum=" + std::to_string(address_) +
           "\\n\nA: speed=480\\n\nA: bConfigurationValue=" +
           std::to_string(enumeration_.configuration[5]) + "\\n\nH: descriptors=" + hex + "\n";
}

size_t EmulatedFx2::MaxPacket(uint8_t address) const {
    const std::optional<EndpointShape> shape =
        FindEndpoint(enumeration_.configuration, alternates_, address);
    return shape && shape->maxPacket > 0 ? shape->maxPacket : 64;
}

void EmulatedFx2::SendIn(uint8_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    endpoints_.Send(address, MaxPacket(address), bytes);
    endpoints_.Service(address, MaxPacket(address), DataDone());
}

std::vector<uint8_t> EmulatedFx2::ReceivedOut(uint8_t address) const {
    std::lock_guard lock(mutex_);
    return endpoints_.Received(address);
}

void EmulatedFx2::LimitOut(uint8_t address, size_t bytes) {
    std::lock_guard lock(mutex_);
    endpoints_.LimitOut(address, bytes);
    endpoints_.Service(address, MaxPacket(address), DataDone());
}

void EmulatedFx2::Halt(uint8_t address) {
    std::lock_guard lock(mutex_);
    endpoints_.Halt(address);
    endpoints_.Service(address, MaxPacket(address), DataDone());
}

bool EmulatedFx2::WaitForPending(uint8_t address, size_t count,
                                 std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    return pendingChanged_.wait_for(lock, within,
                                    [&] { return endpoints_.PendingCount(address) >= count; });
}

uint8_t EmulatedFx2::Alternate() const {
    std::lock_guard lock(mutex_);
    const auto it = alternates_.find(0);
    return it == alternates_.end() ? 0 : it->second;
}

void EmulatedFx2::BindKernelDriver(const std::string& name) {
    std::lock_guard lock(mutex_);
    kernelDriver_ = name;
}

std::string EmulatedFx2::KernelDriver() const {
    std::lock_guard lock(mutex_);
    return kernelDriver_;
}

void EmulatedFx2::Disconnect() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    endpoints_.EndAll(-ESHUTDOWN, DataDone());
    for (const Urb& urb : held_) {
        reinterpret_cast<usbdevfs_urb*>(urb.data->data)->status = -ESHUTDOWN;
        reapable_.push_back(urb);
    }
    held_.clear();
}

EndpointQueues::Completion EmulatedFx2::DataDone() {
    return [this](const void* key, size_t done, int status) { EndData(key, done, status); };
}

void EmulatedFx2::EndData(const void* key, size_t done, int status) {
    const auto it = dataUrbs_.find(key);
    if (it == dataUrbs_.end()) {
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(it->second.urb.data->data);
    urb->status = status;
    urb->actual_length = static_cast<int>(done);
    if (it->second.buffer) {
        g_object_unref(it->second.buffer);
    }
    reapable_.push_back(it->second.urb);
    dataUrbs_.erase(it);
}

bool EmulatedFx2::SubmitData(UMockdevIoctlClient* client, UMockdevIoctlData* urbData) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const std::optional<EndpointShape> shape =
        FindEndpoint(enumeration_.configuration, alternates_, urb->endpoint);
    int error = 0;
    if (!shape || urb->buffer_length < 0) {
        error = shape ? EINVAL : ENOENT;
    } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && shape->type != kInterruptType) {
        error = EINVAL;
    } else if (shape->interfaceNumber == 0 && !kernelDriver_.empty()) {
        error = EBUSY;
    }
    if (error != 0) {
        g_object_unref(urbData);
        Complete(client, -1, error);
        return true;
    }
    // An empty transfer (a zero-length packet) has no buffer to resolve.
    UMockdevIoctlData* buffer = nullptr;
    if (urb->buffer_length > 0) {
        buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                             static_cast<size_t>(urb->buffer_length), nullptr);
        if (buffer == nullptr) {
            g_object_unref(urbData);
            return Unreadable(client);
        }
    }
    g_object_ref(client);
    dataUrbs_[urbData] = {{client, urbData}, buffer, urb->endpoint};
    urb->actual_length = 0;
    endpoints_.Submit(
        urb->endpoint, shape->maxPacket,
        {urbData, buffer ? buffer->data : nullptr, static_cast<size_t>(urb->buffer_length)},
        DataDone());
    pendingChanged_.notify_all();
    Complete(client, 0, 0);
    return true;
}

UMockdevIoctlBase* EmulatedFx2::NewHandler() {
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedFx2::OnIoctl), this);
    return handler;
}

void EmulatedFx2::Unref(const Urb& urb) {
    g_object_unref(urb.data);
    g_object_unref(urb.client);
}

int EmulatedFx2::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<EmulatedFx2*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

EmulatedFx2::Outcome EmulatedFx2::Answer(const fx2::SetupPacket& setup, uint8_t* data) {
    if (setup.requestType == kVendorOut && setup.request == fx2::REQ_RAM &&
        !(setup.value == fx2::REG_CPUCS && setup.length == 1)) {
        ramWrites_.push_back({setup.value, setup.length, board_->CpuInReset()});
    }
    const bool wasInReset = board_->CpuInReset();
    const fx2::TransferResult r = board_->Control(setup, {data, setup.length}, kRequestTimeout);
    if (wasInReset && !board_->CpuInReset()) {
        starts_.push_back(MainRam());
    }
    switch (r.status) {
        case fx2::TransferStatus::Done:
            return {0, static_cast<int>(r.length)};
        case fx2::TransferStatus::Stalled:
            return {EPIPE};
        case fx2::TransferStatus::TimedOut:
            return {ETIMEDOUT};
        case fx2::TransferStatus::Overflow:
            return {EOVERFLOW};
        case fx2::TransferStatus::Gone:
            return {ENODEV};
    }
    return {EIO};
}

EmulatedFx2::Outcome EmulatedFx2::Control(const uint8_t* setup, uint8_t* data, size_t room) {
    const fx2::SetupPacket packet{setup[0], setup[1], Le16(setup + 2), Le16(setup + 4),
                                  Le16(setup + 6)};
    const uint16_t length = packet.length;
    setups_.push_back(packet);
    if (const std::optional<Fault> fault = DueFault(packet)) {
        switch (*fault) {
            case Fault::Stall:
                return {EPIPE};
            case Fault::Timeout:
                return {0, 0, true};
            case Fault::Unplug:
                gone_ = true;
                return {ENODEV};
            case Fault::Corrupt: {
                std::vector<uint8_t> stored(data, data + std::min<size_t>(length, room));
                if (!stored.empty()) {
                    stored[0] ^= 0xFF;
                }
                fx2::SetupPacket shortened = packet;
                shortened.length = static_cast<uint16_t>(stored.size());
                return Answer(shortened, stored.data());
            }
        }
    }
    if (length > room) {
        return {EINVAL};
    }
    return Answer(packet, data);
}

bool EmulatedFx2::HandleIoctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // URBs that ended at the disconnect can still be reaped.
    if (gone_ && !(reap && std::any_of(reapable_.begin(), reapable_.end(),
                                       [&](const Urb& urb) { return urb.client == client; }))) {
        Complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            g_autoptr(UMockdevIoctlData) caps = umockdev_ioctl_data_resolve(arg, 0, 4, nullptr);
            if (caps == nullptr) {
                return Unreadable(client);
            }
            const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            Complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CONNECTINFO: {
            g_autoptr(UMockdevIoctlData) info =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
            if (info == nullptr) {
                return Unreadable(client);
            }
            auto* connect = reinterpret_cast<usbdevfs_connectinfo*>(info->data);
            connect->devnum = address_;
            connect->slow = 0;
            Complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GETDRIVER: {
            g_autoptr(UMockdevIoctlData) query =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            if (query == nullptr) {
                return Unreadable(client);
            }
            auto* driver = reinterpret_cast<usbdevfs_getdriver*>(query->data);
            if (driver->interface != 0 || kernelDriver_.empty()) {
                Complete(client, -1, ENODATA);
                return true;
            }
            std::snprintf(driver->driver, sizeof driver->driver, "%s", kernelDriver_.c_str());
            Complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_IOCTL:
            // Detaching a kernel driver is never asked for; nothing else goes this way.
            Complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_CLAIMINTERFACE: {
            g_autoptr(UMockdevIoctlData) number =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
            if (number == nullptr) {
                return Unreadable(client);
            }
            const unsigned interfaceNumber = *reinterpret_cast<unsigned*>(number->data);
            const bool driverHolds = interfaceNumber == 0 && !kernelDriver_.empty();
            Complete(client, driverHolds ? -1 : 0, driverHolds ? EBUSY : 0);
            return true;
        }
        case USBDEVFS_SETINTERFACE: {
            g_autoptr(UMockdevIoctlData) choice =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
            if (choice == nullptr) {
                return Unreadable(client);
            }
            const auto* set = reinterpret_cast<usbdevfs_setinterface*>(choice->data);
            // The kernel asks the device with SET_INTERFACE, then uses the new endpoints.
            const fx2::SetupPacket setup{0x01, 0x0B, static_cast<uint16_t>(set->altsetting),
                                         static_cast<uint16_t>(set->interface), 0};
            setups_.push_back(setup);
            const Outcome out = Answer(setup, nullptr);
            if (out.error == 0) {
                alternates_[static_cast<uint8_t>(set->interface)] =
                    static_cast<uint8_t>(set->altsetting);
            }
            Complete(client, out.error ? -1 : 0, out.error);
            return true;
        }
        case USBDEVFS_CLEAR_HALT: {
            g_autoptr(UMockdevIoctlData) number =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
            if (number == nullptr) {
                return Unreadable(client);
            }
            const auto address = static_cast<uint8_t>(*reinterpret_cast<unsigned*>(number->data));
            // CLEAR_FEATURE(ENDPOINT_HALT) to the device, and the host's side of the endpoint
            // afresh.
            const fx2::SetupPacket setup{0x02, 0x01, 0, address, 0};
            setups_.push_back(setup);
            const Outcome out = Answer(setup, nullptr);
            if (out.error == 0) {
                endpoints_.ClearHalt(address);
            }
            Complete(client, out.error ? -1 : 0, out.error);
            return true;
        }
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_RESET:
            Complete(client, 0, 0);
            return true;
        case USBDEVFS_CONTROL: {
            g_autoptr(UMockdevIoctlData) transfer =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
            if (transfer == nullptr) {
                return Unreadable(client);
            }
            auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(transfer->data);
            const uint8_t setup[kSetupSize] = {ct->bRequestType,
                                               ct->bRequest,
                                               static_cast<uint8_t>(ct->wValue),
                                               static_cast<uint8_t>(ct->wValue >> 8),
                                               static_cast<uint8_t>(ct->wIndex),
                                               static_cast<uint8_t>(ct->wIndex >> 8),
                                               static_cast<uint8_t>(ct->wLength),
                                               static_cast<uint8_t>(ct->wLength >> 8)};
            g_autoptr(UMockdevIoctlData) data = nullptr;
            if (ct->wLength > 0) {
                data = umockdev_ioctl_data_resolve(transfer, offsetof(usbdevfs_ctrltransfer, data),
                                                   ct->wLength, nullptr);
                if (data == nullptr) {
                    return Unreadable(client);
                }
            }
            const Outcome out = Control(setup, data ? data->data : nullptr, ct->wLength);
            if (out.hold) {
                Complete(client, -1, ETIMEDOUT);
            } else if (out.error) {
                Complete(client, -1, out.error);
            } else {
                Complete(client, out.length, 0);
            }
            return true;
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            if (urbData == nullptr) {
                return Unreadable(client);
            }
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            if ((urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT) &&
                urb->endpoint != 0) {
                return SubmitData(client, urbData);
            }
            if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->endpoint != 0 ||
                urb->buffer_length < static_cast<int>(kSetupSize)) {
                g_object_unref(urbData);
                Complete(client, -1, EINVAL);
                return true;
            }
            g_autoptr(UMockdevIoctlData) buffer = umockdev_ioctl_data_resolve(
                urbData, offsetof(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
            if (buffer == nullptr) {
                g_object_unref(urbData);
                return Unreadable(client);
            }
            const Outcome out = Control(buffer->data, buffer->data + kSetupSize,
                                        static_cast<size_t>(urb->buffer_length) - kSetupSize);
            if (out.error == ENODEV) {
                g_object_unref(urbData);
                Complete(client, -1, ENODEV);
                return true;
            }
            urb->status = -out.error;
            urb->actual_length = out.length;
            g_object_ref(client);
            (out.hold ? held_ : reapable_).push_back({client, urbData});
            Complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            const auto mine = std::find_if(reapable_.begin(), reapable_.end(),
                                           [&](const Urb& urb) { return urb.client == client; });
            if (mine == reapable_.end()) {
                Complete(client, -1, EAGAIN);
                return true;
            }
            const Urb urb = *mine;
            reapable_.erase(mine);
            g_autoptr(UMockdevIoctlData) slot =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            if (slot == nullptr) {
                Unref(urb);
                return Unreadable(client);
            }
            umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
            Unref(urb);
            Complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            const gulong target = *reinterpret_cast<gulong*>(arg->data);
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->client == client && it->data->client_addr == target) {
                    reinterpret_cast<usbdevfs_urb*>(it->data->data)->status = -ENOENT;
                    reapable_.push_back(*it);
                    held_.erase(it);
                    Complete(client, 0, 0);
                    return true;
                }
            }
            for (const auto& [key, data] : dataUrbs_) {
                size_t done = 0;
                if (data.urb.client == client && data.urb.data->client_addr == target &&
                    endpoints_.Cancel(key, &done)) {
                    EndData(key, done, -ENOENT);
                    pendingChanged_.notify_all();
                    Complete(client, 0, 0);
                    return true;
                }
            }
            Complete(client, -1, EINVAL);
            return true;
        }
        default:
            std::fprintf(stderr, "emulated FX2: ioctl 0x%lx not served\n",
                         static_cast<unsigned long>(request));
            return false;
    }
}

}  // namespace usbtest
