#include <QCoreApplication>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>

#include "DeviceChangeSource.h"
#include "KELVORNotifier.h"
#include "RecordingLibrary.h"

using quorvel::KelvorChangeFeed;
using quorvel::TKELVORNotifier;
using quorvel::WindowMessage;

Q_DECLARE_METATYPE(quorvel::DeviceChangeCode)

namespace {

// Everything the notifier's handlers and the fake library saw, in order.
QStringList& Log() {
    static QStringList log;
    return log;
}

void LogCall(const quorvel::test::DeviceCall& call) {
    if (call.entry == quorvel::test::Entry::GetDevices) {
        Log() << "GetDevices";
    } else if (call.entry == quorvel::test::Entry::CloseDevice) {
        Log() << QString("Close %1").arg(call.device);
    } else {
        std::ostringstream text;
        PrintTo(call, &text);
        Log() << QString::fromStdString(text.str());
    }
}

// A library without boards whose calls go to the log as they are made.
struct LoggingLibrary {
    LoggingLibrary() { lib.OnCall(LogCall); }
    quorvel::test::RecordingLibrary lib;
};

const KelvorEntries& FakeLibrary() {
    static const LoggingLibrary logging;
    return logging.lib.entries();
}

// A change feed over a pipe: the test writes the change bits into it.
int feedPipe[2] = {-1, -1};

int PipeGetChangeFeed() {
    return feedPipe[0];
}

uint32_t PipeReadChangeFeed() {
    uint8_t bits = 0;
    uint32_t changes = 0;
    while (read(feedPipe[0], &bits, 1) == 1) {
        changes |= bits;
    }
    return changes;
}

const KelvorChangeFeed NoFeed{nullptr, nullptr};
const KelvorChangeFeed PipeFeed{PipeGetChangeFeed, PipeReadChangeFeed};

void Record(TKELVORNotifier& notifier, bool arriving) {
    notifier.OnRemoved = [](TKELVORNotifier*) { Log() << "OnRemoved"; };
    notifier.OnChange = [](TKELVORNotifier*) { Log() << "OnChange"; };
    if (arriving) {
        notifier.OnArriving = [](TKELVORNotifier*) { Log() << "OnArriving"; };
    }
}

void SendBroadcast(TKELVORNotifier& notifier, uint32_t code) {
    WindowMessage broadcast(quorvel::DeviceChangeMessage(), code, 0);
    QCoreApplication::sendEvent(notifier.Handle(), &broadcast);
}

QStringList ClosesAndGetDevices() {
    QStringList expected;
    for (int device = 0; device < 32; ++device) {
        expected << QString("Close %1").arg(device);
    }
    return expected << "GetDevices";
}

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(pipe2(feedPipe, O_NONBLOCK | O_CLOEXEC) == 0); }
    void cleanupTestCase() {
        close(feedPipe[0]);
        close(feedPipe[1]);
    }
    void init() {
        QCoreApplication::sendPostedEvents();
        Log().clear();
    }

    void broadcastCodes_data() {
        QTest::addColumn<uint32_t>("code");
        QTest::addColumn<bool>("arrivingAssigned");
        QTest::addColumn<QStringList>("duringBroadcast");
        QTest::addColumn<QStringList>("afterPostedMessages");

        QTest::newRow("removal is handled after the broadcast")
            << 0x8004u << true << QStringList{} << QStringList{"OnRemoved"};
        QTest::newRow("node change is handled after the broadcast")
            << 0x0007u << true << QStringList{} << QStringList{"OnChange"};
        QTest::newRow("arrival runs its handler inside the broadcast and posts nothing")
            << 0x8000u << true << QStringList{"OnArriving"} << QStringList{"OnArriving"};
        QTest::newRow("arrival without a handler is posted for the default action")
            << 0x8000u << false << QStringList{} << QStringList{"GetDevices"};
        QTest::newRow("query-remove is ignored")
            << 0x8001u << true << QStringList{} << QStringList{};
        QTest::newRow("remove-pending is ignored")
            << 0x8003u << true << QStringList{} << QStringList{};
    }
    void broadcastCodes() {
        QFETCH(uint32_t, code);
        QFETCH(bool, arrivingAssigned);
        QFETCH(QStringList, duringBroadcast);
        QFETCH(QStringList, afterPostedMessages);

        TKELVORNotifier notifier(FakeLibrary(), NoFeed, nullptr);
        Record(notifier, arrivingAssigned);
        notifier.defaultArrival = true;

        SendBroadcast(notifier, code);
        QCOMPARE(Log(), duringBroadcast);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(Log(), afterPostedMessages);
    }

    void postedMessages_data() {
        QTest::addColumn<int>("message");
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<bool>("handlersAssigned");
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<QStringList>("expected");

        const quorvel::NotifierMessages& ids = quorvel::RegisteredNotifierMessages();
        QTest::newRow("default removal closes all 32 devices, then enumerates")
            << ids.TM_DEVICEREMOVAL << true << false << true << ClosesAndGetDevices();
        QTest::newRow("default node change closes all 32 devices, then enumerates")
            << ids.TM_DEVNODES_CHANGED << true << false << true << ClosesAndGetDevices();
        QTest::newRow("default arrival only enumerates")
            << ids.TM_DEVICEARRIVAL << true << false << true << QStringList{"GetDevices"};
        QTest::newRow("untagged removal skips the default action")
            << ids.TM_DEVICEREMOVAL << false << false << true << QStringList{};
        QTest::newRow("untagged node change skips the default action")
            << ids.TM_DEVNODES_CHANGED << false << false << true << QStringList{};
        QTest::newRow("untagged arrival skips the default action")
            << ids.TM_DEVICEARRIVAL << false << false << true << QStringList{};
        QTest::newRow("untagged removal still runs the handler")
            << ids.TM_DEVICEREMOVAL << false << true << true << QStringList{"OnRemoved"};
        QTest::newRow("untagged arrival still runs the handler")
            << ids.TM_DEVICEARRIVAL << false << true << true << QStringList{"OnArriving"};
        QTest::newRow("a handler wins over the default action")
            << ids.TM_DEVNODES_CHANGED << true << true << true << QStringList{"OnChange"};
        QTest::newRow("without defaults a tagged removal does nothing")
            << ids.TM_DEVICEREMOVAL << true << false << false << QStringList{};
    }
    void postedMessages() {
        QFETCH(int, message);
        QFETCH(bool, tagged);
        QFETCH(bool, handlersAssigned);
        QFETCH(bool, defaults);
        QFETCH(QStringList, expected);

        TKELVORNotifier notifier(FakeLibrary(), NoFeed, nullptr);
        if (handlersAssigned) {
            Record(notifier, true);
        }
        notifier.defaultRemoval = notifier.defaultChange = notifier.defaultArrival = defaults;

        // Any process may post the registered messages, with any parameters.
        QCoreApplication::postEvent(
            notifier.Handle(), tagged ? new WindowMessage(message, quorvel::NotifierTagFirst,
                                                          quorvel::NotifierTagSecond)
                                      : new WindowMessage(message, quorvel::NotifierTagFirst, 0));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(Log(), expected);
    }

    void otherEventsReachTheDefaultHandler() {
        TKELVORNotifier notifier(FakeLibrary(), NoFeed, nullptr);
        bool ran = false;
        QMetaObject::invokeMethod(
            notifier.Handle(), [&ran] { ran = true; }, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents();
        QVERIFY(ran);
        QCOMPARE(Log(), QStringList{});
    }

    void changeFeedReachesAWatchingNotifier() {
        {
            // Never watching: destroying it unregisters nothing harmful.
            TKELVORNotifier idle(FakeLibrary(), PipeFeed, nullptr);
        }
        {
            // Its registration must go with it, or the next feed event reaches a freed receiver.
            TKELVORNotifier earlier(FakeLibrary(), PipeFeed, nullptr);
            Record(earlier, true);
            QCOMPARE(earlier.StartWatching(), 0u);
        }
        TKELVORNotifier notifier(FakeLibrary(), PipeFeed, nullptr);
        Record(notifier, true);
        QCOMPARE(notifier.StartWatching(), 0u);
        QCOMPARE(notifier.StartWatching(), 0u);

        // A board that re-enumerated: the removal is posted, the arrival runs at once.
        const uint8_t bits = KELVOR_CHANGE_REMOVAL | KELVOR_CHANGE_ARRIVAL;
        QCOMPARE(write(feedPipe[1], &bits, 1), ssize_t{1});
        QTRY_COMPARE(Log(), (QStringList{"OnArriving", "OnRemoved"}));
    }

    void udevActions_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<quorvel::DeviceChangeCode>("code");
        QTest::newRow("add") << "add" << quorvel::DBT_DEVICEARRIVAL;
        QTest::newRow("remove") << "remove" << quorvel::DBT_DEVICEREMOVECOMPLETE;
        QTest::newRow("bind") << "bind" << quorvel::DBT_DEVNODES_CHANGED;
        QTest::newRow("unbind") << "unbind" << quorvel::DBT_DEVNODES_CHANGED;
        QTest::newRow("change") << "change" << quorvel::DBT_DEVNODES_CHANGED;
        QTest::newRow("no action") << "" << quorvel::DBT_DEVNODES_CHANGED;
    }
    void udevActions() {
        QFETCH(QString, action);
        QFETCH(quorvel::DeviceChangeCode, code);
        QCOMPARE(quorvel::DeviceChangeCodeForAction(action.toStdString()), code);
    }
};

QTEST_GUILESS_MAIN(NotifierTest)
#include "NotifierTest.moc"
