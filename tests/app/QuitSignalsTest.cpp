// SIGTERM, SIGINT and SIGHUP reach the window program as events, and it closes
// on them as on a click of its close button.
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "QuitSignals.h"

using quorvel::TQuitSignals;

class QuitSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void quitSignals_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void caughtOnTheGuiThread_data() { quitSignals_data(); }
    void caughtOnTheGuiThread() {
        QFETCH(int, signal);
        struct sigaction before = {};
        QCOMPARE(sigaction(signal, nullptr, &before), 0);
        {
            const TQuitSignals quit;
            QSignalSpy caught(&quit, &TQuitSignals::Caught);
            QCOMPARE(raise(signal), 0);
            QVERIFY(caught.wait());
            QCOMPARE(caught.size(), 1);
            QCOMPARE(caught.at(0).at(0).toInt(), signal);
        }
        // Afterwards the signal is handled as before.
        struct sigaction after = {};
        QCOMPARE(sigaction(signal, nullptr, &after), 0);
        QVERIFY(after.sa_handler == before.sa_handler);
    }

    void theWindowProgramClosesOnThem_data() { quitSignals_data(); }
    void theWindowProgramClosesOnThem() {
        QFETCH(int, signal);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("QUORVEL_SIM_BUS", home.filePath("bus"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess quorvel;
        quorvel.setProcessEnvironment(env);
        quorvel.start(QStringLiteral(QUORVEL_BIN_DIR "/quorvel"), {"--simulate"});
        QVERIFY(quorvel.waitForStarted());
        // The window is up once its notifier has opened the simulated bus.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath("bus/bus")), 20000);
        QCOMPARE(kill(static_cast<pid_t>(quorvel.processId()), signal), 0);
        QVERIFY(quorvel.waitForFinished(20000));
        QCOMPARE(quorvel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorvel.exitCode(), 0);
        QCOMPARE(quorvel.readAllStandardError(), QByteArray());
    }
};

QTEST_MAIN(QuitSignalsTest)
#include "QuitSignalsTest.moc"
