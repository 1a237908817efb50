#include "Fx2Testbed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <umockdev.h>

namespace usbtest {

namespace {

constexpr uint8_t kBus = 1;
// Board time a firmware gets to leave the bus after its start, and to come back.
constexpr uint64_t kLeaveWithin = 2000 * fx2::kTicksPerMs;
constexpr uint64_t kBackWithin = 2000 * fx2::kTicksPerMs;
// The follower's look at its boards, and the board time each look runs.
constexpr auto kFollowPoll = std::chrono::milliseconds(5);
constexpr uint64_t kFollowSlice = 5 * fx2::kTicksPerMs;

void Check(gboolean ok, GError* error, const char* what) {
    if (!ok) {
        const std::string message = std::string(what) + ": " + (error ? error->message : "failed");
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

}  // namespace

Fx2Testbed::Fx2Testbed() : testbed_(umockdev_testbed_new()) {}

Fx2Testbed::~Fx2Testbed() {
    if (follower_.joinable()) {
        follower_.request_stop();
        follower_.join();
    }
    g_object_unref(testbed_);
}

bool Fx2Testbed::InMockEnvironment() {
    return umockdev_in_mock_environment();
}

bool Fx2Testbed::Attach(EmulatedFx2& board) {
    if (!board.Enumerate(nextAddress_++)) {
        return false;
    }
    // The node must be served before the device appears, or opening it fails.
    UMockdevIoctlBase* handler = board.NewHandler();
    GError* error = nullptr;
    const gboolean attached =
        umockdev_testbed_attach_ioctl(testbed_, board.DevNode().c_str(), handler, &error);
    g_object_unref(handler);
    Check(attached, error, "attach_ioctl");
    Check(umockdev_testbed_add_from_string(testbed_, board.Description().c_str(), &error), error,
          "add_from_string");
    onBus_.insert(&board);
    return true;
}

void Fx2Testbed::Remove(EmulatedFx2& board) {
    if (onBus_.erase(&board) == 0) {
        return;
    }
    const std::string sys = board.SysPath();
    umockdev_testbed_uevent(testbed_, sys.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sys.c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed_, board.DevNode().c_str(), &error)) {
        g_clear_error(&error);
    }
}

EmulatedFx2& Fx2Testbed::Plug(uint8_t port, fx2::UsbIds ids, std::vector<fx2::Eeprom24> eeproms) {
    std::lock_guard lock(mutex_);
    boards_.push_back(std::make_unique<EmulatedFx2>(kBus, port, ids, std::move(eeproms)));
    if (!Attach(*boards_.back())) {
        throw std::runtime_error("the plugged board did not enumerate");
    }
    return *boards_.back();
}

void Fx2Testbed::Unplug(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    board.Disconnect();
    if (onBus_.erase(&board) != 0) {
        const std::string sys = board.SysPath();
        umockdev_testbed_uevent(testbed_, sys.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, sys.c_str());
    }
    std::erase_if(followed_, [&](const Followed& f) { return f.board == &board; });
}

void Fx2Testbed::BindKernelDriver(EmulatedFx2& board, const std::string& name) {
    std::lock_guard lock(mutex_);
    board.BindKernelDriver(name);
    const std::string interfacePath = board.SysPath() + "/" + std::to_string(board.Bus()) + "-" +
                                      std::to_string(board.Port()) + ":1.0";
    const std::string record = "P: " + interfacePath.substr(std::strlen("/sys")) +
                               "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=" + name +
                               "\nL: driver=../../../../../../bus/usb/drivers/" + name +
                               "\nA: bInterfaceNumber=00\\n\nA: bAlternateSetting= 0\\n\n";
    GError* error = nullptr;
    Check(umockdev_testbed_add_from_string(testbed_, record.c_str(), &error), error,
          "add_from_string");
}

bool Fx2Testbed::Leave(EmulatedFx2& board) {
    if (!board.RunUntilDetached(kLeaveWithin)) {
        return false;
    }
    Remove(board);
    return true;
}

bool Fx2Testbed::Return(EmulatedFx2& board) {
    return board.RunUntilAttached(kBackWithin) && Attach(board);
}

bool Fx2Testbed::LeaveForRenumeration(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    return Leave(board);
}

bool Fx2Testbed::ComeBack(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    return Return(board);
}

bool Fx2Testbed::Renumerate(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    return Leave(board) && Return(board);
}

bool Fx2Testbed::PowerCycle(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    Remove(board);
    board.PowerUp();
    return Attach(board);
}

void Fx2Testbed::FollowRenumeration(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    if (std::none_of(followed_.begin(), followed_.end(),
                     [&](const Followed& f) { return f.board == &board; })) {
        followed_.push_back({&board, board.StartCount(), 0});
    }
    if (!follower_.joinable()) {
        follower_ = std::jthread([this](std::stop_token stop) { Follow(stop); });
    }
    followChanged_.notify_all();
}

void Fx2Testbed::StopFollowing(EmulatedFx2& board) {
    std::lock_guard lock(mutex_);
    std::erase_if(followed_, [&](const Followed& f) { return f.board == &board; });
}

bool Fx2Testbed::Step(Followed& followed) {
    EmulatedFx2& board = *followed.board;
    const size_t starts = board.StartCount();
    if (starts != followed.starts) {
        followed.starts = starts;
        followed.ran = 0;
    }
    // A firmware that stayed on the bus this long is left running unstepped.
    if (followed.ran >= kLeaveWithin) {
        return true;
    }
    followed.ran += kFollowSlice;
    if (!board.RunUntilDetached(kFollowSlice)) {
        return true;
    }
    Remove(board);
    followed.ran = 0;
    return Return(board);
}

void Fx2Testbed::Follow(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (followed_.empty()) {
            followChanged_.wait(lock, stop, [this] { return !followed_.empty(); });
            continue;
        }
        std::erase_if(followed_, [this](Followed& f) { return !Step(f); });
        // Sleeps with the bus unlocked, so the test can change it meanwhile.
        followChanged_.wait_for(lock, stop, kFollowPoll, [] { return false; });
    }
}

}  // namespace usbtest
