#include "ServedBoard.h"

#include <algorithm>
#include <chrono>

#include "BusClock.h"
#include "Fx2Enumeration.h"
#include "kelvor.h"

namespace simbus {

namespace {

constexpr uint64_t kTimeout = uint64_t{kRequestTimeoutMs} * fx2::kTicksPerMs;
constexpr uint64_t kSliceTicks = uint64_t{kSliceMs} * fx2::kTicksPerMs;

uint32_t CodeFor(fx2::TransferStatus status) {
    switch (status) {
        case fx2::TransferStatus::Done:
            return 0;
        case fx2::TransferStatus::Stalled:
            return KELVOR_ERROR_GEN_FAILURE;
        case fx2::TransferStatus::TimedOut:
            return KELVOR_ERROR_SEM_TIMEOUT;
        case fx2::TransferStatus::Overflow:
            return KELVOR_ERROR_MORE_DATA;
        case fx2::TransferStatus::Gone:
            return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    return KELVOR_ERROR_IO_DEVICE;
}

}  // namespace

// A request's turn at the board: it goes before the board's own thread, which
// waits between slices while a request is waiting.
class ServedBoard::Turn {
public:
    explicit Turn(const ServedBoard& board) : board_(board) {
        ++board_.waiting_;
        lock_ = std::unique_lock<std::mutex>(board_.mutex_);
        --board_.waiting_;
    }
    ~Turn() {
        lock_.unlock();
        board_.wake_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    const ServedBoard& board_;
    std::unique_lock<std::mutex> lock_;
};

ServedBoard::ServedBoard(unsigned index, std::unique_ptr<fx2::Fx2Board> chip, BoardSlot slot,
                         const BusClock& clock, std::atomic<uint64_t>& generations, Changed changed,
                         const SessionAlive& alive)
    : index_(index),
      clock_(clock),
      generations_(generations),
      changed_(std::move(changed)),
      alive_(alive),
      chip_(std::move(chip)),
      slot_(std::move(slot)) {
    thread_ = std::thread([this] { Loop(); });
}

ServedBoard::~ServedBoard() {
    {
        // A board that is behind keeps its lock from slice to slice and yields
        // it only to a turn that is waiting.
        Turn turn(*this);
        stop_ = true;
    }
    thread_.join();
}

BoardSlot ServedBoard::PoweredUp(const fx2::Fx2Board& chip, uint64_t generation, int64_t nowMs) {
    BoardSlot slot;
    slot.generation = generation;
    slot.present = chip.Usb().Attached();
    slot.ids = chip.BareIds();
    slot.cpuInReset = chip.CpuInReset();
    slot.originMs = nowMs;
    return slot;
}

BoardView ServedBoard::View() const {
    Turn turn(*this);
    BoardView view;
    view.index = index_;
    view.ids = slot_.ids;
    view.cpuInReset = chip_->CpuInReset();
    view.present = slot_.present;
    view.ticks = chip_->Ticks();
    view.behindMs = std::max<int64_t>(
        0, clock_.NowMs() - slot_.originMs - static_cast<int64_t>(view.ticks / fx2::kTicksPerMs));
    view.slippedMs = slot_.slippedMs;
    view.device = slot_.device;
    view.generation = slot_.generation;
    return view;
}

uint32_t ServedBoard::Control(uint64_t session, const fx2::SetupPacket& setup,
                              std::span<uint8_t> data, size_t* received) {
    *received = 0;
    bool changed = false;
    uint32_t code = 0;
    {
        Turn turn(*this);
        if (const uint32_t refused = Admit(session)) {
            return refused;
        }
        // A stopped 8051 only counted time; the request comes at the bus clock.
        while (Stopped() && RunSlice(false)) {
        }
        const fx2::TransferResult result = chip_->Control(setup, data, kTimeout);
        changed = Observe();
        dirty_ = true;
        *received = result.length;
        code = CodeFor(result.status);
    }
    if (changed) {
        changed_();
    }
    return code;
}

uint32_t ServedBoard::Admit(uint64_t session) {
    if (session != 0 && cutOff_.erase(session) > 0) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    // A holder whose connections all closed has let go, even before the server
    // has read their ends.
    if (session != 0 && holder_ != 0 && holder_ != session) {
        if (alive_(holder_)) {
            return KELVOR_ERROR_BUSY;
        }
        holder_ = 0;
    }
    if (!slot_.present) {
        return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    }
    if (session != 0) {
        holder_ = session;
    }
    return 0;
}

uint32_t ServedBoard::Take(uint64_t session) {
    Turn turn(*this);
    return Admit(session);
}

void ServedBoard::Release(uint64_t session) {
    Turn turn(*this);
    cutOff_.erase(session);
    if (holder_ == session) {
        holder_ = 0;
    }
}

void ServedBoard::PowerCycle() {
    {
        Turn turn(*this);
        std::vector<fx2::Eeprom24> eeproms = fx2::Eeprom24::PoweredUp(chip_->I2c().Targets());
        const fx2::UsbIds ids = eeproms.empty() ? chip_->BareIds() : fx2::UsbIds{};
        chip_ = std::make_unique<fx2::Fx2Board>(ids, std::move(eeproms));
        slot_ = PoweredUp(*chip_, generations_++, clock_.NowMs());
        dirty_ = true;
        if (holder_ != 0) {
            cutOff_.insert(holder_);
            holder_ = 0;
        }
    }
    changed_();
}

void ServedBoard::CatchUp() {
    for (;;) {
        bool ran = false;
        bool changed = false;
        {
            Turn turn(*this);
            const uint64_t generation = slot_.generation;
            const bool present = slot_.present;
            ran = RunSlice(false);
            changed = generation != slot_.generation || present != slot_.present;
        }
        if (changed) {
            changed_();
        }
        if (!ran) {
            return;
        }
    }
}

void ServedBoard::Wake() {
    wake_.notify_all();
}

std::string ServedBoard::Save(BoardSlot* slot, bool* changed) {
    Turn turn(*this);
    *slot = slot_;
    slot->cpuInReset = chip_->CpuInReset();
    *changed = dirty_;
    dirty_ = false;
    return chip_->Save();
}

std::string ServedBoard::State() const {
    Turn turn(*this);
    return chip_->Save();
}

BoardSlot ServedBoard::Slot() const {
    Turn turn(*this);
    BoardSlot slot = slot_;
    slot.cpuInReset = chip_->CpuInReset();
    return slot;
}

bool ServedBoard::Stopped() const {
    return chip_->CpuInReset() || !chip_->Cpu().Fault().empty();
}

void ServedBoard::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (waiting_ > 0) {
            wake_.wait(lock, [this] { return waiting_ == 0 || stop_; });
            continue;
        }
        // A board held in reset on the bus costs nothing until a request or a
        // power cycle changes that.
        if (Stopped() && slot_.present) {
            wake_.wait(lock);
            continue;
        }
        const uint64_t generation = slot_.generation;
        const bool present = slot_.present;
        const bool ran = RunSlice(!clock_.Held());
        if (generation != slot_.generation || present != slot_.present) {
            lock.unlock();
            changed_();
            lock.lock();
        }
        if (!ran) {
            wake_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        }
    }
}

bool ServedBoard::RunSlice(bool giveUpLag) {
    const int64_t boardMs = clock_.NowMs() - slot_.originMs;
    uint64_t target = boardMs > 0 ? static_cast<uint64_t>(boardMs) * fx2::kTicksPerMs : 0;
    const uint64_t ticks = chip_->Ticks();
    if (ticks >= target) {
        return false;
    }
    if (Stopped()) {
        chip_->Run(target - ticks);
    } else {
        const uint64_t behindMs = (target - ticks) / fx2::kTicksPerMs;
        if (giveUpLag && behindMs > uint64_t{kMaxBehindMs}) {
            const int64_t lost = static_cast<int64_t>(behindMs) - kMaxBehindMs;
            slot_.originMs += lost;
            slot_.slippedMs += lost;
            target -= static_cast<uint64_t>(lost) * fx2::kTicksPerMs;
        }
        // Slices end at multiples of the slice in board time, so that the same
        // steps of a held clock run a board the same way whoever runs it.
        chip_->Run(std::min(target, (ticks / kSliceTicks + 1) * kSliceTicks) - ticks);
    }
    Observe();
    dirty_ = true;
    return true;
}

bool ServedBoard::Observe() {
    const uint64_t generation = slot_.generation;
    const bool present = slot_.present;
    slot_.cpuInReset = chip_->CpuInReset();
    const fx2::Fx2Usb& usb = chip_->Usb();
    if (!usb.Attached()) {
        slot_.present = false;
    } else if (usb.Attachments() != slot_.enumerated) {
        slot_.enumerated = usb.Attachments();
        const fx2::Enumeration e =
            fx2::Enumerate(*chip_, static_cast<uint8_t>(index_ + 2), kTimeout);
        slot_.present = e.error.empty() && chip_->Usb().Attached();
        if (slot_.present) {
            slot_.ids = e.ids;
            slot_.device = e.device;
        }
        slot_.generation = generations_++;
    }
    return generation != slot_.generation || present != slot_.present;
}

}  // namespace simbus
