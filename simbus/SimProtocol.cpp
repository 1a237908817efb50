#include "SimProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace simbus::protocol {

namespace {

bool SendAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// 1 when all size bytes came, 0 at the end of the stream before the first, -1 else.
int ReceiveAll(int fd, uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, bytes + done, size - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return done == 0 && n == 0 ? 0 : -1;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

// Builds the message while counting its depth, and stops the parser as soon as
// the input nests deeper than a request can.
class DepthLimitedBuilder {
public:
    using number_integer_t = Message::number_integer_t;
    using number_unsigned_t = Message::number_unsigned_t;
    using number_float_t = Message::number_float_t;
    using string_t = Message::string_t;
    using binary_t = Message::binary_t;

    explicit DepthLimitedBuilder(Message* root) : root_(root) {}

    bool null() { return Put(nullptr); }
    bool boolean(bool value) { return Put(value); }
    bool number_integer(number_integer_t value) { return Put(value); }
    bool number_unsigned(number_unsigned_t value) { return Put(value); }
    bool number_float(number_float_t value, const string_t&) { return Put(value); }
    bool string(string_t& value) { return Put(value); }
    bool binary(binary_t& value) { return Put(Message::binary(value)); }
    bool start_object(std::size_t) { return Open(Message::object()); }
    bool key(string_t& value) {
        key_ = value;
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(Message::array()); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    Message* Place(Message value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Message& parent = *open_.back();
        if (parent.is_object()) {
            return &(parent[key_] = std::move(value));
        }
        parent.push_back(std::move(value));
        return &parent.back();
    }
    bool Put(Message value) {
        Place(std::move(value));
        return true;
    }
    bool Open(Message container) {
        if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
            return false;
        }
        open_.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    Message* root_;
    std::vector<Message*> open_;
    string_t key_;
};

}  // namespace

std::string Op(const Message& request) {
    const auto op = request.find("op");
    return op != request.end() && op->is_string() ? op->get<std::string>() : std::string();
}

uint32_t Code(const Message& answer) {
    const auto code = answer.find("code");
    return code != answer.end() && code->is_number_integer() && code->get<int64_t>() >= 0 &&
                   code->get<uint64_t>() <= UINT32_MAX
               ? code->get<uint32_t>()
               : 1359;
}

std::string Why(const Message& answer) {
    const auto why = answer.find("why");
    return why != answer.end() && why->is_string() ? why->get<std::string>() : std::string();
}

bool Send(int fd, const Message& message) {
    std::vector<uint8_t> frame(4);
    Message::to_cbor(message, frame);
    const size_t length = frame.size() - 4;
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    return SendAll(fd, frame.data(), frame.size());
}

Received Receive(int fd, size_t maxBytes, Message* message) {
    uint8_t head[4];
    const int got = ReceiveAll(fd, head, sizeof head);
    if (got <= 0) {
        return got == 0 ? Received::Closed : Received::Refused;
    }
    const size_t length =
        size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | size_t{head[3]};
    if (length == 0 || length > maxBytes) {
        return Received::Refused;
    }
    std::vector<uint8_t> body(length);
    if (ReceiveAll(fd, body.data(), length) != 1) {
        return Received::Refused;
    }
    return Decode(body.data(), body.size(), message) ? Received::Message : Received::Refused;
}

bool Decode(const uint8_t* bytes, size_t size, Message* message) {
    *message = Message();
    DepthLimitedBuilder builder(message);
    const bool parsed = Message::sax_parse(bytes, bytes + size, &builder,
                                           nlohmann::detail::input_format_t::cbor, true);
    return parsed && message->is_object();
}

}  // namespace simbus::protocol
