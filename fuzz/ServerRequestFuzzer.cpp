// A board server's requests: any bytes either decode as one message, which the
// server answers with a code or refuses, or are refused as not one. The server
// lives across inputs, as it does across a client's requests.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BoardServer.h"
#include "BusClock.h"
#include "BusFiles.h"
#include "SimProtocol.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

simbus::BoardServer& Server() {
    static std::unique_ptr<simbus::BoardServer> server = [] {
        char dir[] = "/tmp/quorvel-fuzz-XXXXXX";
        Check(mkdtemp(dir) != nullptr);
        const std::string bus = std::string(dir) + "/bus";
        std::string why;
        Check(simbus::BusFiles(bus).Create(simbus::NewBus::Empty, &why) == 0);
        std::unique_ptr<simbus::BoardServer> made;
        // A clock that never moves: board time runs only as requests run it.
        Check(simbus::BoardServer::Load(
                  bus, [] { return int64_t{0}; }, &made, &why) == 0);
        return made;
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    simbus::protocol::Message request;
    if (!simbus::protocol::Decode(data, size, &request)) {
        return 0;
    }
    // Advancing the clock would run the boards for as long as it asks.
    if (simbus::protocol::Op(request) == "clock") {
        return 0;
    }
    const std::optional<simbus::protocol::Message> answer = Server().Handle(1, request);
    if (answer) {
        Check(answer->is_object() && answer->contains("code"));
        Check(!simbus::protocol::Message::to_cbor(*answer).empty());
    }
    return 0;
}
