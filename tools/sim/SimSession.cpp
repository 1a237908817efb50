#include "SimSession.h"

#include <memory>
#include <ostream>

#include "ExitStatus.h"
#include "SimBus.h"
#include "Utils.h"

namespace quorvel {

void SimSession::OnBus(const std::function<int(simbus::Bus&)>& run) {
    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    if (const uint32_t code = simbus::Bus::Open(simbus::BusDirectory(), simbus::NewBus::Empty,
                                                simbus::NowMs(), &bus, &why)) {
        Fail(code, why);
        return;
    }
    Finish(run(*bus));
}

int SimSession::Fail(uint32_t code, const std::string& why) {
    err_ << "quorvel-sim: " << (why.empty() ? std::string(TrimBlanks(SystemErrorText(code))) : why)
         << '\n';
    Finish(kExitDeviceFailure);
    return kExitDeviceFailure;
}

int SimSession::Refuse(const std::string& why) {
    err_ << "quorvel-sim: " << why << '\n';
    Finish(kExitUsage);
    return kExitUsage;
}

}  // namespace quorvel
