#include "IOTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "MemoryHive.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"

namespace iotest {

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
