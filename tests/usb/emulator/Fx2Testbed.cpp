#include "Fx2Testbed.h"

#include <stdexcept>

#include <umockdev.h>

namespace usbtest {

namespace {

constexpr uint8_t kBus = 1;
// Board time a firmware gets to leave the bus after its start, and to come back.
constexpr uint64_t kLeaveWithin = 2000 * fx2::kTicksPerMs;
constexpr uint64_t kBackWithin = 2000 * fx2::kTicksPerMs;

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
    return true;
}

void Fx2Testbed::Remove(EmulatedFx2& board) {
    const std::string sys = board.SysPath();
    umockdev_testbed_uevent(testbed_, sys.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sys.c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed_, board.DevNode().c_str(), &error)) {
        g_clear_error(&error);
    }
}

EmulatedFx2& Fx2Testbed::Plug(uint8_t port, fx2::UsbIds ids) {
    boards_.push_back(std::make_unique<EmulatedFx2>(kBus, port, ids));
    if (!Attach(*boards_.back())) {
        throw std::runtime_error("a bare board did not enumerate");
    }
    return *boards_.back();
}

void Fx2Testbed::Unplug(EmulatedFx2& board) {
    Remove(board);
}

bool Fx2Testbed::LeaveForRenumeration(EmulatedFx2& board) {
    if (!board.RunUntilDetached(kLeaveWithin)) {
        return false;
    }
    Remove(board);
    return true;
}

bool Fx2Testbed::ComeBack(EmulatedFx2& board) {
    return board.RunUntilAttached(kBackWithin) && Attach(board);
}

bool Fx2Testbed::Renumerate(EmulatedFx2& board) {
    return LeaveForRenumeration(board) && ComeBack(board);
}

}  // namespace usbtest
