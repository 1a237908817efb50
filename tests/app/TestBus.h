#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <string>

#include "SettingsHive.h"
#include "SimBus.h"
#include "SqliteHive.h"

// The window tests' simulated bus in dir, opened as quorvel-sim opens it; ends
// the test program when it cannot be used.
inline std::unique_ptr<simbus::Bus> OpenTestBus(const std::string& dir) {
    std::unique_ptr<simbus::Bus> bus;
    std::string why;
    if (simbus::Bus::Open(dir, simbus::NewBus::Empty, &bus, &why) != 0) {
        qFatal("simulated bus: %s", why.c_str());
    }
    return bus;
}

// A window test's private home: its settings database, and its bus, made empty
// so that the library does not plug its own bare board.
inline void UseTestHome(const QTemporaryDir& home, const std::string& busDirectory) {
    qputenv("QUORVEL_SIM_BUS", QByteArray::fromStdString(busDirectory));
    quorvel::SetCurrentUserHive(
        std::make_unique<quorvel::SqliteHive>(home.filePath("settings.db").toStdString()));
    OpenTestBus(busDirectory);
}
