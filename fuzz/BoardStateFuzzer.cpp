// A board's state file: any text either loads as a board, whose saved text
// loads again and saves the same, and which then runs and answers the host; or
// is refused with a reason.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Fx2Board.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// About a thousand cycles of whatever the loaded RAM holds.
constexpr uint64_t kRunTicks = fx2::kTicksPerMs / 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const std::unique_ptr<fx2::Fx2Board> board = fx2::Fx2Board::Load(text, &why);
    if (!board) {
        Check(!why.empty());
        return 0;
    }
    const std::string saved = board->Save();
    const std::unique_ptr<fx2::Fx2Board> again = fx2::Fx2Board::Load(saved, &why);
    Check(again != nullptr && again->Save() == saved);

    board->Run(kRunTicks);
    std::array<uint8_t, 18> device{};
    board->Control({0x80, 0x06, 0x0100, 0, device.size()}, device, kRunTicks);
    return 0;
}
