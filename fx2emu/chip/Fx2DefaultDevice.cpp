#include "Fx2DefaultDevice.h"

#include <algorithm>
#include <vector>

namespace fx2 {

namespace {

constexpr uint8_t kIso = 0x01;
constexpr uint8_t kBulk = 0x02;
constexpr uint8_t kInterrupt = 0x03;
constexpr uint8_t kAlternates = 4;

struct DefaultEndpoint {
    uint8_t address;
    uint8_t type;
    uint16_t highSpeedSize;  // full speed: 64 for every endpoint
};

// The reference's default alternate settings of interface 0 (setting 0 has no
// endpoint beyond 0). EP1's buffers are 64 bytes; at high speed its bulk
// descriptors still say 512, as bulk endpoints must.
constexpr DefaultEndpoint kSetting1[] = {{0x01, kBulk, 512}, {0x81, kBulk, 512},
                                         {0x02, kBulk, 512}, {0x04, kBulk, 512},
                                         {0x86, kBulk, 512}, {0x88, kBulk, 512}};
constexpr DefaultEndpoint kSetting2[] = {{0x01, kInterrupt, 64},  {0x81, kInterrupt, 64},
                                         {0x02, kInterrupt, 512}, {0x04, kBulk, 512},
                                         {0x86, kInterrupt, 512}, {0x88, kBulk, 512}};
constexpr DefaultEndpoint kSetting3[] = {{0x01, kInterrupt, 64}, {0x81, kInterrupt, 64},
                                         {0x02, kIso, 512},      {0x04, kBulk, 512},
                                         {0x86, kIso, 512},      {0x88, kBulk, 512}};
constexpr std::span<const DefaultEndpoint> kSettings[kAlternates] = {
    {}, kSetting1, kSetting2, kSetting3};

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The configuration at high speed, or at full speed as the other-speed one.
std::vector<uint8_t> Configuration(uint8_t type, bool highSpeed) {
    std::vector<uint8_t> out = {0x09, type, 0, 0, 0x01, 0x01, 0x00, 0x80, 0x32};
    for (uint8_t alternate = 0; alternate < kAlternates; ++alternate) {
        const std::span<const DefaultEndpoint> endpoints = kSettings[alternate];
        out.insert(out.end(), {0x09, 0x04, 0x00, alternate, static_cast<uint8_t>(endpoints.size()),
                               0xFF, 0xFF, 0xFF, 0x00});
        for (const DefaultEndpoint& ep : endpoints) {
            out.insert(out.end(), {0x07, 0x05, ep.address, ep.type});
            Put16(out, highSpeed ? ep.highSpeedSize : 64);
            out.push_back(ep.type == kBulk ? 0 : 1);  // bInterval
        }
    }
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::vector<uint8_t> Descriptor(uint8_t type, uint16_t vendor, uint16_t product, uint16_t device) {
    switch (type) {
        case reg::DESCRIPTOR_DEVICE: {
            std::vector<uint8_t> out = {0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40};
            Put16(out, vendor);
            Put16(out, product);
            Put16(out, device);
            out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
            return out;
        }
        case reg::DESCRIPTOR_QUALIFIER:
            return {0x0A, 0x06, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, 0x01, 0x00};
        case reg::DESCRIPTOR_CONFIG:
            return Configuration(type, true);
        case reg::DESCRIPTOR_OTHER_SPEED:
            return Configuration(type, false);
        default:
            return {};
    }
}

TransferResult Send(std::span<const uint8_t> bytes, std::span<uint8_t> data, uint16_t wLength) {
    const size_t n = std::min<size_t>({bytes.size(), wLength, data.size()});
    std::copy_n(bytes.begin(), n, data.begin());
    return {TransferStatus::Done, n};
}

}  // namespace

TransferResult DefaultDeviceAnswer(const SetupPacket& s, std::span<uint8_t> data, uint16_t vendor,
                                   uint16_t product, uint16_t device, DefaultDeviceState& state) {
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
            return Send({&state.configuration, 1}, data, s.length);
        case reg::GET_INTERFACE:
            return s.index == 0 ? Send({&state.alternate, 1}, data, s.length) : kStall;
        case reg::SET_CONFIGURATION:
            if (s.value > 1) {
                return kStall;
            }
            state.configuration = static_cast<uint8_t>(s.value);
            state.alternate = 0;
            return {};
        case reg::SET_INTERFACE:
            if (s.index != 0 || s.value >= kAlternates) {
                return kStall;
            }
            state.alternate = static_cast<uint8_t>(s.value);
            return {};
        case reg::SET_ADDRESS:
        case reg::CLEAR_FEATURE:
        case reg::SET_FEATURE:
            return {};
        default:
            return kStall;
    }
}

}  // namespace fx2
