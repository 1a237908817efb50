#pragma once

#include <QtGlobal>

#include <memory>
#include <string>

#include "SimBus.h"

// The window tests' simulated bus in dir, opened as quorvel-sim opens it; ends
// the test program when it cannot be used.
inline std::unique_ptr<simbus::Bus> OpenTestBus(const std::string& dir) {
    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    if (simbus::Bus::Open(dir, simbus::NewBus::Empty, simbus::NowMs(), &bus, &why) != 0) {
        qFatal("simulated bus: %s", why.c_str());
    }
    return bus;
}
