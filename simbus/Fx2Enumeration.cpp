#include "Fx2Enumeration.h"

namespace fx2 {

namespace {

constexpr size_t kDeviceLength = 18;
constexpr size_t kConfigHead = 9;

std::string Failure(const char* step, TransferStatus status) {
    const char* why = status == TransferStatus::Stalled    ? "stalled"
                      : status == TransferStatus::TimedOut ? "timed out"
                      : status == TransferStatus::Overflow ? "sent too much"
                      : status == TransferStatus::Gone     ? "left the bus"
                                                           : "answered short";
    return std::string(step) + " " + why;
}

SetupPacket GetDescriptor(uint8_t type, uint16_t length) {
    return {0x80, reg::GET_DESCRIPTOR, static_cast<uint16_t>(type << 8), 0, length};
}

}  // namespace

Enumeration Enumerate(Fx2Board& board, uint8_t address, uint64_t timeout) {
    Enumeration e;
    std::vector<uint8_t> buffer(64);
    board.BusReset();
    TransferResult r = board.Control(GetDescriptor(reg::DESCRIPTOR_DEVICE, 64), buffer, timeout);
    if (r.status != TransferStatus::Done || r.length < 8) {
        e.error = Failure("device descriptor read/64", r.status);
        return e;
    }
    board.BusReset();
    r = board.Control({0x00, reg::SET_ADDRESS, address, 0, 0}, {}, timeout);
    if (r.status != TransferStatus::Done) {
        e.error = Failure("SET_ADDRESS", r.status);
        return e;
    }
    e.device.resize(kDeviceLength);
    r = board.Control(GetDescriptor(reg::DESCRIPTOR_DEVICE, kDeviceLength), e.device, timeout);
    if (r.status != TransferStatus::Done || r.length != kDeviceLength || e.device[0] != 18 ||
        e.device[1] != reg::DESCRIPTOR_DEVICE) {
        e.error = r.status == TransferStatus::Done ? "device descriptor is not 18 bytes of type 1"
                                                   : Failure("device descriptor read", r.status);
        return e;
    }
    e.ids = {static_cast<uint16_t>(e.device[8] | e.device[9] << 8),
             static_cast<uint16_t>(e.device[10] | e.device[11] << 8)};
    e.configuration.resize(kConfigHead);
    r = board.Control(GetDescriptor(reg::DESCRIPTOR_CONFIG, kConfigHead), e.configuration, timeout);
    if (r.status != TransferStatus::Done || r.length != kConfigHead ||
        e.configuration[1] != reg::DESCRIPTOR_CONFIG) {
        e.error = Failure("configuration descriptor read", r.status);
        return e;
    }
    const uint16_t total = static_cast<uint16_t>(e.configuration[2] | e.configuration[3] << 8);
    if (total < kConfigHead) {
        e.error = "configuration descriptor's wTotalLength is below 9";
        return e;
    }
    e.configuration.resize(total);
    r = board.Control(GetDescriptor(reg::DESCRIPTOR_CONFIG, total), e.configuration, timeout);
    if (r.status != TransferStatus::Done || r.length != total) {
        e.error = Failure("configuration descriptor read", r.status);
        return e;
    }
    r = board.Control({0x00, reg::SET_CONFIGURATION, e.configuration[5], 0, 0}, {}, timeout);
    if (r.status != TransferStatus::Done) {
        e.error = Failure("SET_CONFIGURATION", r.status);
    }
    return e;
}

}  // namespace fx2
