#include "Fx2DefaultDevice.h"

#include <algorithm>
#include <vector>

namespace fx2 {

namespace {

// One configuration with one vendor interface and no endpoint beyond 0: the
// chip's alternate settings with their bulk endpoints are left out.
std::vector<uint8_t> Descriptor(uint8_t type, uint16_t vendor, uint16_t product, uint16_t device) {
    if (type == reg::DESCRIPTOR_DEVICE) {
        return {0x12,
                0x01,
                0x00,
                0x02,
                0xFF,
                0xFF,
                0xFF,
                0x40,
                static_cast<uint8_t>(vendor),
                static_cast<uint8_t>(vendor >> 8),
                static_cast<uint8_t>(product),
                static_cast<uint8_t>(product >> 8),
                static_cast<uint8_t>(device),
                static_cast<uint8_t>(device >> 8),
                0x00,
                0x00,
                0x00,
                0x01};
    }
    if (type == reg::DESCRIPTOR_CONFIG) {
        return {0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
    }
    return {};
}

TransferResult Send(std::span<const uint8_t> bytes, std::span<uint8_t> data, uint16_t wLength) {
    const size_t n = std::min<size_t>({bytes.size(), wLength, data.size()});
    std::copy_n(bytes.begin(), n, data.begin());
    return {TransferStatus::Done, n};
}

}  // namespace

TransferResult DefaultDeviceAnswer(const SetupPacket& s, std::span<uint8_t> data, uint16_t vendor,
                                   uint16_t product, uint16_t device, uint8_t& configuration) {
    constexpr TransferResult kStall{TransferStatus::Stalled, 0};
    if (!s.Standard()) {
        return kStall;
    }
    switch (s.request) {
        case reg::GET_DESCRIPTOR: {
            const std::vector<uint8_t> d =
                Descriptor(static_cast<uint8_t>(s.value >> 8), vendor, product, device);
            return d.empty() || (s.value & 0xFF) != 0 ? kStall : Send(d, data, s.length);
        }
        case reg::GET_STATUS: {
            const uint8_t status[2] = {0, 0};
            return Send(status, data, s.length);
        }
        case reg::GET_CONFIGURATION:
            return Send({&configuration, 1}, data, s.length);
        case reg::GET_INTERFACE: {
            const uint8_t alternate = 0;
            return s.index == 0 ? Send({&alternate, 1}, data, s.length) : kStall;
        }
        case reg::SET_CONFIGURATION:
            if (s.value > 1) {
                return kStall;
            }
            configuration = static_cast<uint8_t>(s.value);
            return {};
        case reg::SET_INTERFACE:
            return s.index == 0 && s.value == 0 ? TransferResult{} : kStall;
        case reg::SET_ADDRESS:
        case reg::CLEAR_FEATURE:
        case reg::SET_FEATURE:
            return {};
        default:
            return kStall;
    }
}

}  // namespace fx2
