#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// The board server's protocol on its Unix socket. A message is a 4-byte
// big-endian length and that many bytes of CBOR holding one map. The client
// speaks first: {"op": "hello", "protocol": kVersion, "session": id}; the server
// answers {"code": 0, "protocol": kVersion} or {"code": 50} and closes. Then
// each request is a map with "op" and its arguments, and each answer a map with
// "code" (0 or a system error code), "why" with a failure, and its results.
namespace simbus::protocol {

inline constexpr int kVersion = 1;
// A request holds at most one control transfer's data or an EEPROM's contents.
inline constexpr size_t kMaxRequestBytes = 128 * 1024;
// An answer may hold a whole board's state.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024 * 1024;
// What a watching connection gets, one byte at a time, when boards arrive or leave.
inline constexpr uint8_t kChangeNotice = 0x01;
// Requests nest a list in a map at most; deeper input is refused before it is parsed on.
inline constexpr int kMaxDepth = 4;

using Message = nlohmann::json;

enum class Received { Message, Closed, Refused };

// The request's "op", empty when it has none.
std::string Op(const Message& request);
// An answer's "code" (1359 when it has none) and "why".
uint32_t Code(const Message& answer);
std::string Why(const Message& answer);
// Sends one message; false when the connection is gone.
bool Send(int fd, const Message& message);
// Waits for one message of at most maxBytes: Refused for anything that is not
// one (too long, not CBOR, not a map), Closed at the end of the stream.
Received Receive(int fd, size_t maxBytes, Message* message);
// The message in a frame's bytes; false when they are not one map in CBOR
// nested at most kMaxDepth deep.
bool Decode(const uint8_t* bytes, size_t size, Message* message);

}  // namespace simbus::protocol
