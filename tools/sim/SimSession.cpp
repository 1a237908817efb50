#include "SimSession.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "ExitStatus.h"
#include "Fx2Board.h"
#include "NoBoard.h"
#include "SimBus.h"
#include "Utils.h"
#include "kelvor.h"

namespace quorvel {

void SimSession::OnBus(const std::function<int(simbus::Bus&)>& run) {
    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    if (const uint32_t code =
            simbus::Bus::Open(simbus::BusDirectory(), simbus::NewBus::WithBareBoard, &bus, &why)) {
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

std::unique_ptr<fx2::Fx2Board> SimSession::BoardAt(const simbus::Bus& bus, unsigned index) {
    std::string why;
    std::unique_ptr<fx2::Fx2Board> board = bus.Board(index, &why);
    if (!board) {
        const std::vector<simbus::BoardView> boards = bus.Boards();
        const bool plugged = std::any_of(boards.begin(), boards.end(),
                                         [index](const auto& view) { return view.index == index; });
        // A plugged board whose state file cannot be read says which file and why.
        Fail(KELVOR_ERROR_DEVICE_NOT_CONNECTED, plugged ? why : NoBoardAt(index));
    }
    return board;
}

void SimSession::Note(const std::string& what) {
    err_ << "quorvel-sim: " << what << '\n';
}

int SimSession::Refuse(const std::string& why) {
    err_ << "quorvel-sim: " << why << '\n';
    Finish(kExitUsage);
    return kExitUsage;
}

}  // namespace quorvel
