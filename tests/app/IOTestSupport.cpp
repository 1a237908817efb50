#include "IOTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "MemoryHive.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"

namespace iotest {

namespace {

struct FakeState {
    std::vector<VendorCall> calls;
    std::vector<uint32_t> closes;
    std::string reply;
    uint32_t result = KELVOR_SUCCESS;
    bool held = false;
};

std::mutex stateMutex;
std::condition_variable released;

FakeState& State() {
    static FakeState state;
    return state;
}

uint32_t FakeWrite(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                   uint32_t count, const uint8_t* data) {
    const std::string bytes =
        count == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), count);
    std::unique_lock lock(stateMutex);
    released.wait(lock, [] { return !State().held; });
    State().calls.push_back(VendorCall{'O', device, request, value, index, count, bytes});
    return State().result;
}

uint32_t FakeRead(uint32_t device, uint32_t request, uint32_t value, uint32_t index,
                  uint32_t* count, uint8_t* buffer) {
    std::unique_lock lock(stateMutex);
    released.wait(lock, [] { return !State().held; });
    State().calls.push_back(VendorCall{'I', device, request, value, index, *count, {}});
    const size_t n = std::min<size_t>(*count, State().reply.size());
    std::copy_n(State().reply.begin(), n, buffer);
    *count = static_cast<uint32_t>(n);
    return State().result;
}

uint32_t FakeClose(uint32_t device) {
    const std::lock_guard lock(stateMutex);
    State().closes.push_back(device);
    return KELVOR_SUCCESS;
}

}  // namespace

FakeDeviceLibrary::FakeDeviceLibrary() {
    const std::lock_guard lock(stateMutex);
    State() = FakeState{};
    entries_.GenericVendorWrite = FakeWrite;
    entries_.GenericVendorRead = FakeRead;
    entries_.KELVOR_CloseDevice = FakeClose;
}

FakeDeviceLibrary::~FakeDeviceLibrary() {
    const std::lock_guard lock(stateMutex);
    State() = FakeState{};
}

std::vector<VendorCall> FakeDeviceLibrary::Calls() const {
    const std::lock_guard lock(stateMutex);
    return State().calls;
}
std::vector<uint32_t> FakeDeviceLibrary::Closes() const {
    const std::lock_guard lock(stateMutex);
    return State().closes;
}
void FakeDeviceLibrary::SetReply(const std::string& reply) {
    const std::lock_guard lock(stateMutex);
    State().reply = reply;
}
void FakeDeviceLibrary::SetResult(uint32_t result) {
    const std::lock_guard lock(stateMutex);
    State().result = result;
}
void FakeDeviceLibrary::HoldRequests(bool hold) {
    {
        const std::lock_guard lock(stateMutex);
        State().held = hold;
    }
    released.notify_all();
}

PrivateSimBus::PrivateSimBus() : previous_(qgetenv("QUORVEL_SIM_BUS")) {
    qputenv("QUORVEL_SIM_BUS", (dir_.path() + QStringLiteral("/bus")).toLocal8Bit());
}

PrivateSimBus::~PrivateSimBus() {
    qputenv("QUORVEL_SIM_BUS", previous_);
}

PrivateSettings::PrivateSettings() {
    quorvel::SetCurrentUserHive(std::make_unique<quorvel::MemoryHive>());
}

PrivateSettings::~PrivateSettings() {
    quorvel::SetCurrentUserHive(nullptr);
}

QStringList ErrorBoxesDuring(const std::function<void()>& action) {
    QStringList texts;
    QTimer poller;
    poller.setInterval(5);
    QObject::connect(&poller, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    poller.start();
    action();
    return texts;
}

void StoreDefaults(const quorvel::TVendorRequestData& request) {
    quorvel::SettingsStore store;
    if (store.OpenKey(quorvel::BaseKey, true)) {
        quorvel::WriteVendorRequest(store, request);
    }
}

quorvel::TVendorRequestData StoredDefaults() {
    quorvel::TVendorRequestData request;
    quorvel::LoadVendorRequest(-1, request);
    return request;
}

int StoredAutosave() {
    quorvel::SettingsStore store;
    if (!store.OpenKey(quorvel::BaseKey, false)) {
        return -1;
    }
    return quorvel::ReadIntegerOr(store, quorvel::value_names::Autosave, -1);
}

}  // namespace iotest
