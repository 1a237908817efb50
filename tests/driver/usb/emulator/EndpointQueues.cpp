#include "EndpointQueues.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace usbtest {

namespace {

bool IsIn(uint8_t address) {
    return (address & 0x80) != 0;
}

}  // namespace

void EndpointQueues::Send(uint8_t address, size_t maxPacket, const std::vector<uint8_t>& bytes) {
    State& state = Of(address);
    // Nothing to send is one empty packet.
    size_t at = 0;
    do {
        const size_t n = std::min(maxPacket, bytes.size() - at);
        state.packets.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                                   bytes.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    } while (at < bytes.size());
}

std::vector<uint8_t> EndpointQueues::Received(uint8_t address) const {
    const auto it = endpoints_.find(address);
    return it == endpoints_.end() ? std::vector<uint8_t>{} : it->second.received;
}

void EndpointQueues::LimitOut(uint8_t address, size_t bytes) {
    Of(address).outRoom = bytes;
}

size_t EndpointQueues::PendingCount(uint8_t address) const {
    const auto it = endpoints_.find(address);
    return it == endpoints_.end() ? 0 : it->second.urbs.size();
}

void EndpointQueues::Submit(uint8_t address, size_t maxPacket, Pending urb,
                            const Completion& done) {
    Of(address).urbs.push_back(urb);
    Service(address, maxPacket, done);
}

void EndpointQueues::Service(uint8_t address, size_t maxPacket, const Completion& done) {
    State& state = Of(address);
    while (!state.urbs.empty() && Step(address, state, maxPacket, done)) {
    }
}

bool EndpointQueues::Step(uint8_t address, State& state, size_t maxPacket, const Completion& done) {
    Pending& urb = state.urbs.front();
    const auto end = [&](int status) {
        const Pending ended = urb;
        state.urbs.pop_front();
        done(ended.key, ended.done, status);
        return true;
    };
    if (state.halted) {
        return end(-EPIPE);
    }
    if (IsIn(address)) {
        if (urb.length == 0) {
            return end(0);
        }
        while (!state.packets.empty()) {
            const std::vector<uint8_t> packet = std::move(state.packets.front());
            state.packets.pop_front();
            if (packet.size() > urb.length - urb.done) {
                return end(-EOVERFLOW);
            }
            if (!packet.empty()) {
                std::memcpy(urb.buffer + urb.done, packet.data(), packet.size());
            }
            urb.done += packet.size();
            if (packet.size() < maxPacket || urb.done == urb.length) {
                return end(0);
            }
        }
        return false;
    }
    while (urb.done < urb.length && state.outRoom > 0) {
        const size_t n = std::min({maxPacket, urb.length - urb.done, state.outRoom});
        state.received.insert(state.received.end(), urb.buffer + urb.done,
                              urb.buffer + urb.done + n);
        urb.done += n;
        if (state.outRoom != SIZE_MAX) {
            state.outRoom -= n;
        }
    }
    return urb.done == urb.length ? end(0) : false;
}

bool EndpointQueues::Cancel(const void* key, size_t* done) {
    for (auto& [address, state] : endpoints_) {
        for (auto it = state.urbs.begin(); it != state.urbs.end(); ++it) {
            if (it->key == key) {
                *done = it->done;
                state.urbs.erase(it);
                return true;
            }
        }
    }
    return false;
}

void EndpointQueues::EndAll(int status, const Completion& done) {
    for (auto& [address, state] : endpoints_) {
        while (!state.urbs.empty()) {
            const Pending ended = state.urbs.front();
            state.urbs.pop_front();
            done(ended.key, ended.done, status);
        }
    }
}

}  // namespace usbtest
