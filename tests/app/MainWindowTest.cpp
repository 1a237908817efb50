// The main window over the simulated bus, with private settings for every case.
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <initializer_list>
#include <memory>

#include "GuiTestSupport.h"
#include "KELVOR.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "RecentList.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "SimBus.h"
#include "SqliteHive.h"
#include "TestBus.h"

using quorvel::TKelvorLibrary;
using quorvel::TMainForm;

namespace {

const QString DemoFirmware = QStringLiteral(QUORVEL_DEMO_HEX);

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TKelvorLibrary> sim;
    std::unique_ptr<TKelvorLibrary> other;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TMainForm> window;

    std::string BusDirectory() const { return home->filePath("bus").toStdString(); }

    std::unique_ptr<simbus::Bus> Bus() { return OpenTestBus(BusDirectory()); }

    // Bare boards at indices 0, 1, ... with these product IDs.
    void Plug(std::initializer_list<uint16_t> productIds) {
        std::unique_ptr<simbus::Bus> bus = Bus();
        for (uint16_t productId : productIds) {
            unsigned index = 0;
            QCOMPARE(bus->Plug(fx2::UsbIds{0x04B4, productId}, &index), 0u);
        }
    }

    void Unplug(unsigned index) { QCOMPARE(Bus()->Unplug(index), 0u); }

    QStringList BoardsOnBus() {
        QStringList boards;
        for (const simbus::BoardView& board : Bus()->Boards()) {
            boards << QStringLiteral("%1:%2%3")
                          .arg(board.index)
                          .arg(board.ids.product, 4, 16, QLatin1Char('0'))
                          .arg(board.present ? "" : " away");
        }
        return boards;
    }

    void StoreLastPath(std::string_view key, const QString& path) {
        quorvel::SettingsStore store;
        QVERIFY(store.OpenKey(key, true));
        store.WriteString(quorvel::value_names::LastPath, path.toStdString());
    }

    TMainForm& Open(const TKelvorLibrary& library) {
        window = std::make_unique<TMainForm>(library);
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        window->show();
        // The first idle moment lists the boards.
        if (!listed.wait()) {
            qFatal("the first listing did not come back");
        }
        return *window;
    }

    template <typename T>
    T* Find(const char* name) {
        return FindControl<T>(*window, name);
    }
    QListWidget& DeviceList() { return *Find<QListWidget>("DeviceList"); }
    QString Status(int panel) {
        return Find<QLabel>(panel == 0 ? "MainStatusPanel0" : "MainStatusPanel1")->text();
    }
    void Click(const char* button) { Find<QPushButton>(button)->click(); }
    // Clicks and waits for what the click sends to the board to be shown.
    bool ClickAndWait(const char* button, void (TMainForm::*shown)(bool)) {
        QSignalSpy spy(window.get(), shown);
        Click(button);
        return spy.wait();
    }
    bool ClickAndWait(const char* button, void (TMainForm::*shown)() = &TMainForm::DevicesListed) {
        QSignalSpy spy(window.get(), shown);
        Click(button);
        return spy.wait();
    }
    void SetFirmwareFile(const QString& path) {
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = path;
    }
    // Ticks run only when the test invokes them.
    QTimer& HeldCheckTime() {
        QTimer& timer = *Find<QTimer>("CheckTime");
        timer.setInterval(60 * 60 * 1000);
        return timer;
    }
    static void Tick(QTimer& timer) { QVERIFY(QMetaObject::invokeMethod(&timer, "timeout")); }

private slots:
    void initTestCase() {
        sim = std::make_unique<TKelvorLibrary>(QUORVEL_BIN_DIR "/libkelvor-sim.so");
        QVERIFY2(sim->Loaded() && sim->MissingText().empty(), sim->MissingText().c_str());
        QVERIFY(sim->HasChangeFeed());
    }

    void init() {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        UseTestHome(*home, BusDirectory());
    }

    void cleanup() {
        window.reset();
        other.reset();
        quorvel::SetCurrentUserHive(nullptr);
        home.reset();
    }

    void startupListsTheBoardsAndSelectsTheLowest() {
        Plug({0x8613, 0x0F3C});
        Open(*sim);
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=0F3C"}));
        QCOMPARE(DeviceList().currentRow(), 0);
        QCOMPARE(window->SelectedDevice(), 0);
    }

    void boardsOfOneProductIdAreToldApartByWhereTheySit() {
        Plug({0x8613, 0x8613});
        Open(*sim);
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=8613"}));
        QCOMPARE(DeviceList().item(0)->toolTip(),
                 QStringLiteral("Port: 1-1\nVID:PID: 04B4:8613\nSerial: none"));
        QCOMPARE(DeviceList().item(1)->toolTip(),
                 QStringLiteral("Port: 1-2\nVID:PID: 04B4:8613\nSerial: none"));
    }

    void uploadReportsSuccessAndWatchesForTheBoardsReturn() {
        Plug({0x8613});
        Open(*sim);
        QTimer& checkTime = *Find<QTimer>("CheckTime");
        QCOMPARE(checkTime.interval(), 100);
        HeldCheckTime();

        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        QVERIFY(
            WhileModal<QFileDialog>([this] { Click("UploadButton"); },
                                    [](QFileDialog* dialog) { ChooseFile(dialog, DemoFirmware); }));
        QVERIFY(reported.wait());
        QCOMPARE(Status(1), QStringLiteral("  Upload Success"));
        QCOMPARE(Lines(DeviceList()), QStringList{});
        QCOMPARE(window->WatchCountdown(), 64);
        QVERIFY(checkTime.isActive());

        // The chosen file is the last and the most recent one.
        QCOMPARE(Find<QPushButton>("ReloadButton")->toolTip(), DemoFirmware);
        // The whole path, or shortened in the middle when it does not fit the panel.
        const QString shown = Status(0);
        QVERIFY2(shown == QStringLiteral("  ") + DemoFirmware ||
                     (shown.startsWith(QStringLiteral("  /")) && shown.contains(QChar(0x2026)) &&
                      shown.endsWith(QStringLiteral("/demo.hex"))),
                 qPrintable(shown));
        QCOMPARE(quorvel::LoadRecentList(), std::vector<std::string>{DemoFirmware.toStdString()});
        quorvel::SettingsStore store;
        QVERIFY(store.OpenKey(quorvel::BaseKey, false));
        QCOMPARE(store.ReadString(quorvel::value_names::LastPath), DemoFirmware.toStdString());

        Tick(checkTime);
        QCOMPARE(window->WatchCountdown(), 63);
        QCOMPARE(Find<QLabel>("ProgressText1")->text(), QStringLiteral("Watching for Changes"));
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->maximum(), 64);
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->value(), 1);

        // The board comes back under the firmware's ID and the watch is cut short.
        QTRY_COMPARE(Lines(DeviceList()), QStringList{"0: PID=3881"});
        QCOMPARE(window->WatchCountdown(), 1);
        Tick(checkTime);
        QCOMPARE(window->WatchCountdown(), 0);
        QVERIFY(!checkTime.isActive());
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->value(), 0);
        QCOMPARE(Find<QLabel>("ProgressText1")->text(), QString());
    }

    void failedUploadLeavesListAndCountdown_data() {
        QTest::addColumn<QString>("content");  // empty: the demo firmware
        QTest::addColumn<bool>("boardLeaves");
        QTest::newRow("not an Intel HEX file") << "hello\n" << false;
        QTest::newRow("board gone before the upload") << "" << true;
    }
    void failedUploadLeavesListAndCountdown() {
        QFETCH(QString, content);
        QFETCH(bool, boardLeaves);
        Plug({0x8613, 0x1234});
        Open(*sim);
        QTimer& checkTime = HeldCheckTime();
        DeviceList().setCurrentRow(1);
        QFile file(home->filePath("firmware.hex"));
        if (!content.isEmpty()) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.toLatin1());
            file.close();
        }
        SetFirmwareFile(content.isEmpty() ? DemoFirmware : file.fileName());
        if (boardLeaves) {
            Unplug(1);
        }

        QVERIFY(ClickAndWait("ReloadButton", &TMainForm::UploadReported));
        QVERIFY2(Status(1).startsWith(QStringLiteral("  Upload Failure: ")), qPrintable(Status(1)));
        if (boardLeaves) {
            // The removal is listed through the change feed, whenever it is read.
            QTRY_COMPARE(Lines(DeviceList()), QStringList{"0: PID=8613"});
        } else {
            QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=1234"}));
            QCOMPARE(DeviceList().currentRow(), 1);
        }
        QCOMPARE(window->WatchCountdown(), 0);
        QVERIFY(!checkTime.isActive());
    }

    void reloadWithoutFirmwareShowsTheMessageBox() {
        Plug({0x8613});
        Open(*sim);
        QCOMPARE(Find<quorvel::TOpenDialog>("OpenEm")->FileName, QString());
        ShownBox shown;
        QVERIFY(WhileModal<QMessageBox>([this] { Click("ReloadButton"); }, RecordAndClose(shown)));
        QCOMPARE(shown.title, QStringLiteral("No Firmware"));
        QCOMPARE(shown.text,
                 QStringLiteral("Error: no firmware selected. Use the Upload... button first."));
        QCOMPARE(shown.icon, QMessageBox::Warning);
        QCOMPARE(Status(1), QString());
    }

    void withoutSelectionUploadAndReloadDoNothing() {
        Plug({0x8613});
        Open(*sim);
        DeviceList().clearSelection();
        QCOMPARE(window->SelectedDevice(), -1);
        auto close = [](QWidget* modal) { modal->close(); };
        QVERIFY(!WhileModal<QWidget>([this] { Click("UploadButton"); }, close));
        QVERIFY(!WhileModal<QWidget>([this] { Click("ReloadButton"); }, close));
        SetFirmwareFile(DemoFirmware);
        Click("ReloadButton");
        QCOMPARE(Status(1), QString());
        QCOMPARE(BoardsOnBus(), QStringList{"0:8613"});
    }

    void unchangedMaskKeepsTheSelection() {
        Plug({0x8613, 0x1234});
        Open(*sim);
        DeviceList().setCurrentRow(1);
        QVERIFY(ClickAndWait("DetectButton"));
        QVERIFY(ClickAndWait("ClearAndRedetectButton"));
        ShownBox shown;
        QVERIFY(WhileModal<QMessageBox>([this] { ClickAndWait("RobustReloadButton"); },
                                        RecordAndClose(shown)));
        QCOMPARE(shown.title, QStringLiteral("No Firmware"));
        QCOMPARE(DeviceList().currentRow(), 1);
        QCOMPARE(window->SelectedDevice(), 1);

        // A board plugged in while the window is open is listed without a click.
        Plug({0x5678});
        QTRY_COMPARE(Lines(DeviceList()),
                     (QStringList{"0: PID=8613", "1: PID=1234", "2: PID=5678"}));
        QCOMPARE(DeviceList().currentRow(), 0);
    }

    // Gone and back between two looks of the change feed, under another product ID.
    void aBoardReplacedAtItsIndexIsListedUnderItsNewId() {
        Plug({0x8613, 0x1234});
        Open(*sim);
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=1234"}));
        {
            std::unique_ptr<simbus::Bus> bus = Bus();
            QCOMPARE(bus->Unplug(1), 0u);
            unsigned index = 99;
            QCOMPARE(bus->Plug(fx2::UsbIds{0x04B4, 0x5678}, &index), 0u);
            QCOMPARE(index, 1u);
        }
        QTRY_COMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=5678"}));
    }

    void gapsInTheIndicesAddressTheRightBoard() {
        Plug({0x8613, 0x1234, 0x5678});
        Unplug(1);
        Open(*sim);
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "2: PID=5678"}));
        QCOMPARE(window->SelectedDevice(), 0);
        DeviceList().setCurrentRow(1);
        QCOMPARE(window->SelectedDevice(), 2);

        SetFirmwareFile(DemoFirmware);
        QVERIFY(ClickAndWait("ReloadButton", &TMainForm::UploadReported));
        QCOMPARE(Status(1), QStringLiteral("  Upload Success"));
        QTRY_COMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "2: PID=3881"}));
        QCOMPARE(BoardsOnBus(), (QStringList{"0:8613", "2:3881"}));
    }

    void lastPathComesFromBaseKeyElseLegacyKey_data() {
        QTest::addColumn<QStringList>("base");  // empty list: no value
        QTest::addColumn<QStringList>("legacy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base key wins")
            << QStringList{"/fw/base.hex"} << QStringList{"/fw/legacy.hex"} << "/fw/base.hex";
        QTest::newRow("legacy key when the base key has none")
            << QStringList{} << QStringList{"/fw/legacy.hex"} << "/fw/legacy.hex";
        QTest::newRow("legacy key when the base key holds an empty text")
            << QStringList{""} << QStringList{"/fw/legacy.hex"} << "/fw/legacy.hex";
        QTest::newRow("no last file") << QStringList{} << QStringList{} << "";
    }
    void lastPathComesFromBaseKeyElseLegacyKey() {
        QFETCH(QStringList, base);
        QFETCH(QStringList, legacy);
        QFETCH(QString, expected);
        if (!base.isEmpty()) {
            StoreLastPath(quorvel::BaseKey, base.first());
        }
        if (!legacy.isEmpty()) {
            StoreLastPath(quorvel::LegacyKey, legacy.first());
        }
        Open(*sim);
        QCOMPARE(Find<quorvel::TOpenDialog>("OpenEm")->FileName, expected);
        QCOMPARE(Find<QPushButton>("ReloadButton")->toolTip(), expected);
        QCOMPARE(Status(0), QStringLiteral("  ") + expected);
    }

    void missingLibraryOrEntriesAreReported_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("library not loaded") << "/nonexistent/quorvel/libkelvor.so"
                                            << "is not loaded" << QStringList{};
        QTest::newRow("library lacks entries")
            << QStringLiteral(KELVOR_PARTIAL_LIBRARY) << "lacks the entries"
            << QStringList{"0: PID=1000", "2: PID=1002"};
    }
    void missingLibraryOrEntriesAreReported() {
        QFETCH(QString, library);
        QFETCH(QString, reported);
        QFETCH(QStringList, lines);
        other = std::make_unique<TKelvorLibrary>(library.toStdString());
        Open(*other);
        QVERIFY2(Status(1).contains(reported), qPrintable(Status(1)));
        QCOMPARE(Lines(DeviceList()), lines);
        Click("ClearButton");
        QVERIFY(ClickAndWait("DetectButton"));
        QVERIFY(ClickAndWait("ClearAndRedetectButton"));
        QCOMPARE(Lines(DeviceList()), lines);
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
