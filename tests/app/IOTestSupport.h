#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include "VendorRequest.h"

namespace iotest {

// A fresh simulated bus for the scope of the object, which the simulated library
// starts with one bare board (index 0) on the first request.
class PrivateSimBus {
public:
    PrivateSimBus();
    ~PrivateSimBus();

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// An empty in-memory settings hive in place of the user's for the object's scope.
class PrivateSettings {
public:
    PrivateSettings();
    ~PrivateSettings();
};

// Runs action and closes every message box it shows; returns their texts.
QStringList ErrorBoxesDuring(const std::function<void()>& action);

// Stores a request as the defaults, as Save As Defaults leaves them.
void StoreDefaults(const quorvel::TVendorRequestData& request);
quorvel::TVendorRequestData StoredDefaults();
// The stored Autosave value; -1 when absent.
int StoredAutosave();

}  // namespace iotest
