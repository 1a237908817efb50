#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <kelvor.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VendorRequest.h"

namespace iotest {

// One vendor request that reached the fake device library.
struct VendorCall {
    char direction = 'O';  // 'O' write, 'I' read
    uint32_t device = 0;
    uint32_t request = 0;
    uint32_t value = 0;
    uint32_t index = 0;
    uint32_t count = 0;  // bytes sent, or the buffer size of a read
    std::string data;    // bytes sent
};

// A device library that records its vendor requests and closes and answers
// reads with the reply (cut to the buffer), both with the result. Its entries
// run on the device worker while the test reads what they recorded.
class FakeDeviceLibrary {
public:
    FakeDeviceLibrary();
    ~FakeDeviceLibrary();
    const KelvorEntries& Entries() const { return entries_; }
    std::vector<VendorCall> Calls() const;
    std::vector<uint32_t> Closes() const;
    void SetReply(const std::string& reply);
    void SetResult(uint32_t result);
    // While held, requests wait in the library, as on a board that is slow to answer.
    void HoldRequests(bool hold);

private:
    KelvorEntries entries_{};
};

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
