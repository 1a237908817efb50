#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace usbtest {

// The data side of the endpoints beyond 0 on an emulated board, and the URBs
// that wait on them in the order they were submitted. The URBs do not reach the
// chip's endpoints yet, so the test stands in for the firmware: it queues what
// an IN endpoint sends and reads what an OUT endpoint received.
// Packets move as a host controller moves them: an IN URB ends when it is full
// or a short packet arrives; an endpoint with nothing to send, or an OUT
// endpoint past its limit, NAKs and its URBs wait.
class EndpointQueues {
public:
    // A URB waiting on an endpoint: where its data goes and how far it got.
    struct Pending {
        const void* key;  // names the URB to the caller
        uint8_t* buffer;
        size_t length;
        size_t done = 0;
    };
    // A URB that ended: its key, the bytes done and the status (0 or -errno).
    using Completion = std::function<void(const void* key, size_t done, int status)>;

    // What the test gives an IN endpoint, sent in packets of maxPacket bytes,
    // the last one short when the count is not a multiple; no bytes is one
    // empty packet.
    void Send(uint8_t address, size_t maxPacket, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Received(uint8_t address) const;
    // The OUT endpoint takes this many more bytes, then NAKs.
    void LimitOut(uint8_t address, size_t bytes);
    // The endpoint stalls every URB until the host clears the halt.
    void Halt(uint8_t address) { Of(address).halted = true; }
    void ClearHalt(uint8_t address) { Of(address).halted = false; }
    size_t PendingCount(uint8_t address) const;

    // A URB for the endpoint; it may end at once.
    void Submit(uint8_t address, size_t maxPacket, Pending urb, const Completion& done);
    // Moves what can move on the endpoint.
    void Service(uint8_t address, size_t maxPacket, const Completion& done);
    // Takes a waiting URB off its queue with what it has done; false when it is not waiting.
    bool Cancel(const void* key, size_t* done);
    // Ends every waiting URB with `status`, as a disconnect does.
    void EndAll(int status, const Completion& done);

private:
    struct State {
        std::deque<std::vector<uint8_t>> packets;  // IN
        std::vector<uint8_t> received;             // OUT
        size_t outRoom = SIZE_MAX;
        bool halted = false;
        std::deque<Pending> urbs;
    };
    State& Of(uint8_t address) { return endpoints_[address]; }
    // True when the URB at the head of the queue ended.
    bool Step(uint8_t address, State& state, size_t maxPacket, const Completion& done);

    std::map<uint8_t, State> endpoints_;
};

}  // namespace usbtest
