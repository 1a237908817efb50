// The main window's commands and designed controls against a recording device library.
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "ApplicationName.h"
#include "Fx2Protocol.h"
#include "GuiTestSupport.h"
#include "IOUnit.h"
#include "KELVOR.h"
#include "MainUnit.h"
#include "MemoryHive.h"
#include "OpenDialog.h"
#include "RecentList.h"
#include "RecordingLibrary.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "StatusPanel.h"
#include "VendorRequest.h"
#include "WindowCalls.h"

using quorvel::TMainForm;
using quorvel::test::DeviceCall;
using quorvel::test::Entry;
using namespace windowtest;

namespace {

const QString DemoFirmware = QStringLiteral(QUORVEL_DEMO_HEX);

// A hive whose writes fail, as a full or read-only disk does.
class UnwritableHive : public quorvel::MemoryHive {
public:
    void WriteValue(std::string_view, std::string_view, const quorvel::SettingsValue&) override {
        throw quorvel::SettingsError("settings.db: the disk is full");
    }
};

}  // namespace

class MainWindowCommandsTest : public QObject {
    Q_OBJECT

    // The window calls the library from its device worker.
    std::unique_ptr<quorvel::test::RecordingLibrary> fake;
    std::unique_ptr<TMainForm> window;

    QStringList Calls() const { return Shown(fake->calls()); }
    // The window once its first listing is shown, with the calls so far forgotten.
    TMainForm& Open(uint32_t mask, const std::map<uint32_t, uint32_t>& productIds,
                    const std::string& missingText = {}) {
        Plug(*fake, mask, productIds);
        window = std::make_unique<TMainForm>(fake->entries(), NoFeed, missingText);
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        window->show();
        if (!listed.wait()) {
            qFatal("the first listing did not come back");
        }
        fake->ForgetCalls();
        return *window;
    }
    // Clicks a button and waits for the upload it starts.
    bool ClickAndWaitForUpload(const char* button) {
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        Find<QPushButton>(button)->click();
        return reported.wait();
    }

    template <typename T>
    T* Find(const char* name) {
        return FindControl<T>(*window, name);
    }
    QListWidget& DeviceList() { return *Find<QListWidget>("DeviceList"); }

private slots:
    void init() {
        quorvel::SetCurrentUserHive(std::make_unique<quorvel::MemoryHive>());
        fake = std::make_unique<quorvel::test::RecordingLibrary>();
    }
    void cleanup() {
        window.reset();
        fake.reset();
        quorvel::SetCurrentUserHive(nullptr);
    }

    void firstIdleForgetsTheDevicesThenListsThem() {
        Plug(*fake, 0x21, {{0, 0x8613}, {5, 0x0F3C}});
        window = std::make_unique<TMainForm>(fake->entries(), NoFeed, std::string());
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        QCOMPARE(Calls(), QStringList{});
        QVERIFY(listed.wait());
        QCOMPARE(Calls(), (QStringList{"ClearDevices", "GetDevices", "QueryDeviceInfo 0",
                                       "QueryDeviceInfo 5"}));
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "5: PID=0F3C"}));
    }

    void productIdOfAFailedQueryIsUnknown() {
        Plug(*fake, 0x7, {{0, 0x8613}, {1, 0xBEEF}, {2, 0x0001}});
        fake->Answer(quorvel::test::Of(Entry::QueryDeviceInfo, 1),
                     KELVOR_ERROR_DEVICE_NOT_CONNECTED);
        window = std::make_unique<TMainForm>(fake->entries(), NoFeed, std::string());
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        QVERIFY(listed.wait());
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=????", "2: PID=0001"}));
    }

    void eachLineTellsWhereItsBoardIs_data() {
        QTest::addColumn<bool>("withDetails");  // else the library lacks the entry
        QTest::addColumn<QStringList>("tips");
        QTest::newRow("port, IDs and serial")
            << true
            << QStringList{"Port: 1-2.3\nVID:PID: 0925:3881\nSerial: LAB-0042",
                           "Port: 1-4\nVID:PID: 04B4:8613\nSerial: none", ""};
        QTest::newRow("a library without details") << false << QStringList{"", "", ""};
    }
    void eachLineTellsWhereItsBoardIs() {
        QFETCH(bool, withDetails);
        QFETCH(QStringList, tips);
        // Board 0 has a serial, board 1 none, board 2 has left when asked.
        static const auto details = [](uint32_t device, KelvorDeviceDetails* out) -> uint32_t {
            const std::map<uint32_t, KelvorDeviceDetails> boards{
                {0, {0x0925, 0x3881, "1-2.3", "LAB-0042"}}, {1, {0x04B4, 0x8613, "1-4", ""}}};
            const auto board = boards.find(device);
            if (board == boards.end()) {
                return KELVOR_ERROR_DEVICE_NOT_CONNECTED;
            }
            *out = board->second;
            return KELVOR_SUCCESS;
        };
        Plug(*fake, 0x7, {{0, 0x3881}, {1, 0x8613}, {2, 0x8613}});
        window = std::make_unique<TMainForm>(
            quorvel::TKelvorBinding(fake->entries(), withDetails ? +details : nullptr), NoFeed,
            std::string());
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        QVERIFY(listed.wait());
        QCOMPARE(Lines(DeviceList()), (QStringList{"0: PID=3881", "1: PID=8613", "2: PID=8613"}));
        QStringList shown;
        for (int row = 0; row < DeviceList().count(); ++row) {
            shown << DeviceList().item(row)->toolTip();
        }
        QCOMPARE(shown, tips);
    }

    void commands_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        const QStringList before{"0: PID=8613"};
        const QStringList after{"0: PID=8613", "3: PID=3881"};
        QTest::newRow("Clear forgets and reloads the links without listing")
            << "ClearButton" << QStringList{"ClearDevices", "KELVOR_ReloadDeviceLinks"} << before;
        QTest::newRow("Redetect lists")
            << "DetectButton" << QStringList{"GetDevices", "QueryDeviceInfo 0", "QueryDeviceInfo 3"}
            << after;
        QTest::newRow("Clear & Redetect forgets, then lists")
            << "ClearAndRedetectButton"
            << QStringList{"ClearDevices", "GetDevices", "QueryDeviceInfo 0", "QueryDeviceInfo 3"}
            << after;
    }
    void commands() {
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        Open(0x1, {{0, 0x8613}, {3, 0x3881}});
        fake->SetDevices(0x9);
        Find<QPushButton>(button.toLatin1().constData())->click();
        QTRY_COMPARE(Calls(), calls);
        QTRY_COMPARE(Lines(DeviceList()), lines);
    }

    void singleDeviceReload_data() {
        QTest::addColumn<int>("selectedRow");  // -1: none
        QTest::addColumn<uint32_t>("maskAtReload");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("no selection and the same boards: no upload")
            << -1 << 0x9u << QStringList{"ClearDevices", "GetDevices"};
        QTest::newRow("no selection and other boards: uploads to the lowest")
            << -1 << 0xCu
            << QStringList{"ClearDevices", "GetDevices", "QueryDeviceInfo 2", "QueryDeviceInfo 3"} +
                   UploadCalls(2);
        QTest::newRow("second line selected: uploads to its board")
            << 1 << 0x9u << QStringList{"ClearDevices", "GetDevices"} + UploadCalls(3);
    }
    void singleDeviceReload() {
        QFETCH(int, selectedRow);
        QFETCH(uint32_t, maskAtReload);
        QFETCH(QStringList, calls);
        Open(0x9, {{0, 0x8613}, {2, 0x1234}, {3, 0x3881}});
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
        DeviceList().setCurrentRow(selectedRow);
        if (selectedRow < 0) {
            DeviceList().clearSelection();
        }
        fake->SetDevices(maskAtReload);
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        Find<QPushButton>("RobustReloadButton")->click();
        QTRY_COMPARE(WithoutRecordWrites(Calls()), calls);
        if (calls.size() > 2) {
            QTRY_COMPARE(reported.size(), 1);
        }
    }

    void unwritableSettingsNeverStopTheUpload() {
        Open(0x1, {{0, 0x8613}});
        quorvel::SetCurrentUserHive(std::make_unique<UnwritableHive>());
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        QVERIFY(
            WhileModal<QFileDialog>([this] { Find<QPushButton>("UploadButton")->click(); },
                                    [](QFileDialog* dialog) { ChooseFile(dialog, DemoFirmware); }));
        // Told at once, in a box that does not hold the upload back.
        auto* box = window->findChild<QMessageBox*>();
        QVERIFY(box != nullptr && box->isVisible());
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY2(box->text().contains("settings.db: the disk is full"), qPrintable(box->text()));
        QVERIFY(reported.wait());
        box->close();
        QCOMPARE(WithoutRecordWrites(Calls()), UploadCalls(0));
        QCOMPARE(Find<QLabel>("MainStatusPanel1")->text(), QStringLiteral("  Upload Success"));
        QCOMPARE(Find<QPushButton>("ReloadButton")->toolTip(), DemoFirmware);
        const QString unsaved = Find<QLabel>("MainStatusPanel0")->toolTip();
        QVERIFY2(unsaved.contains("The last firmware was not saved") &&
                     unsaved.contains("The recent files list was not updated"),
                 qPrintable(unsaved));
        QCOMPARE(quorvel::LoadRecentList(), std::vector<std::string>{});

        // Once: the next upload runs without another box.
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        Find<QPushButton>("DetectButton")->click();
        QVERIFY(listed.wait());
        fake->ForgetCalls();
        QVERIFY(
            WhileModal<QFileDialog>([this] { Find<QPushButton>("UploadButton")->click(); },
                                    [](QFileDialog* dialog) { ChooseFile(dialog, DemoFirmware); }));
        QTRY_COMPARE(reported.size(), 2);
        QTRY_COMPARE(window->findChild<QMessageBox*>(), nullptr);
        QCOMPARE(WithoutRecordWrites(Calls()), UploadCalls(0));
    }

    void uploadShowsItsProgressThenTheWatch() {
        Open(0x1, {{0, 0x8613}});
        Find<QTimer>("CheckTime")->setInterval(60 * 60 * 1000);
        auto* bar = Find<QProgressBar>("ProgressBar1");
        auto* text = Find<QLabel>("ProgressText1");
        QList<QPair<int, QString>> shown;
        connect(bar, &QProgressBar::valueChanged,
                [&](int value) { shown << qMakePair(value, text->text()); });
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
        QVERIFY(ClickAndWaitForUpload("ReloadButton"));

        const int records = static_cast<int>(Calls().size()) - UploadCalls(0).size();
        QVERIFY(records > 1);
        QCOMPARE(bar->maximum(), records);
        QList<QPair<int, QString>> expected;
        for (int sent = 1; sent <= records; ++sent) {
            expected << qMakePair(sent, QStringLiteral("Uploading"));
        }
        QCOMPARE(shown, expected);
        QVERIFY(QMetaObject::invokeMethod(Find<QTimer>("CheckTime"), "timeout"));
        QCOMPARE(text->text(), QStringLiteral("Watching for Changes"));
        QCOMPARE(bar->maximum(), 64);
        QCOMPARE(bar->value(), 1);
    }

    void secondUploadCannotStartWhileOneRuns() {
        Open(0x1, {{0, 0x8613}});
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        Find<QPushButton>("ReloadButton")->click();
        const char* const commands[] = {"UploadButton", "ReloadButton", "RobustReloadButton",
                                        "UploadHistButton"};
        for (const char* command : commands) {
            QVERIFY2(!Find<QAbstractButton>(command)->isEnabled(), command);
        }
        Find<QPushButton>("ReloadButton")->click();
        QVERIFY(reported.wait());
        for (const char* command : commands) {
            QVERIFY2(Find<QAbstractButton>(command)->isEnabled(), command);
        }
        QCOMPARE(WithoutRecordWrites(Calls()), UploadCalls(0));
    }

    void failedUploadShowsItsReason_data() {
        QTest::addColumn<QString>("file");  // empty: the demo firmware
        QTest::addColumn<uint32_t>("writeResult");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad HEX line") << "bad" << 0u << "line 1: ";
        QTest::newRow("missing file") << "absent" << 0u << "absent.hex";
        QTest::newRow("refused record") << "" << 31u << "31: ";
    }
    void failedUploadShowsItsReason() {
        QFETCH(QString, file);
        QFETCH(uint32_t, writeResult);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = DemoFirmware;
        if (!file.isEmpty()) {
            path = dir.filePath(file + ".hex");
        }
        if (file == "bad") {
            QFile bad(path);
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write(":10000000\n");
        }
        Open(0x1, {{0, 0x8613}});
        // The reset is still taken; the records are refused.
        fake->Answer(
            [](const DeviceCall& call) {
                return call.entry == Entry::VendorWrite && call.value != fx2::REG_CPUCS;
            },
            writeResult);
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = path;
        QVERIFY(ClickAndWaitForUpload("ReloadButton"));
        auto* panel = Find<QLabel>("MainStatusPanel1");
        const QString why = panel->toolTip();
        QVERIFY2(why.startsWith(reason) || why.contains(reason), qPrintable(why));
        QCOMPARE(panel->text(), QStringLiteral("  Upload Failure: ") + why);
        QCOMPARE(window->WatchCountdown(), 0);
    }

    void pathPanelKeepsItsWidth() {
        const std::string missing =
            "/usr/lib/quorvel/libfake.so lacks the entries KELVOR_ReloadDeviceLinks, "
            "GenericVendorWrite and GenericVendorRead, which the window needs for every command";
        Open(0, {}, missing);
        QCoreApplication::processEvents();
        QCOMPARE(Find<QLabel>("MainStatusPanel0")->width(), 600);
        QCOMPARE(Find<QLabel>("MainStatusPanel1")->toolTip(), QString::fromStdString(missing));
    }

    void cutStatusEndsInAnEllipsisAndShowsWhole_data() {
        QTest::addColumn<bool>("byKey");  // else a click on the panel
        QTest::newRow("a click") << false;
        QTest::newRow("Alt+S") << true;
    }
    void cutStatusEndsInAnEllipsisAndShowsWhole() {
        QFETCH(bool, byKey);
        const QString missing =
            "/usr/lib/quorvel/libfake.so lacks the entries KELVOR_ReloadDeviceLinks, "
            "GenericVendorWrite and GenericVendorRead, which the window needs for every command";
        Open(0, {}, missing.toStdString());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* panel = Find<quorvel::TStatusPanel>("MainStatusPanel1");
        QCOMPARE(panel->text(), "  " + missing);
        const QString shown = panel->ShownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(missing.startsWith(shown.trimmed().chopped(1)), qPrintable(shown));
        QCOMPARE(panel->x() + panel->width(), window->width());

        if (byKey) {
            QTest::keyClick(window.get(), Qt::Key_S, Qt::AltModifier);
        } else {
            QTest::mouseClick(panel, Qt::LeftButton);
        }
        auto* box = window->findChild<QMessageBox*>("StatusTextBox");
        QVERIFY(box != nullptr && box->isVisible());
        QCOMPARE(box->text(), missing);
        // Its text can be selected and copied.
        auto* text = FindControl<QLabel>(*box, "qt_msgbox_label");
        QVERIFY(text->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        text->setFocus();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), missing);
        box->close();
    }

    void aShortStatusShowsWhole() {
        Open(0x1, {{0, 0x8613}});
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
        QVERIFY(ClickAndWaitForUpload("ReloadButton"));
        auto* panel = Find<quorvel::TStatusPanel>("MainStatusPanel1");
        QCOMPARE(panel->ShownText(), QStringLiteral("  Upload Success"));
    }

    void designedControls() {
        Open(0, {});
        QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel"));
        // A display name would follow every caption on X11 ("No Firmware — Quorvel").
        quorvel::NameApplication();
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(window->size(), QSize(891, 233));
        QCOMPARE(window->minimumSize(), QSize(891, 153));

        const QList<QPair<QString, QString>> captions{
            {"UploadHistButton", "V"},
            {"UploadButton", "&Upload..."},
            {"ReloadButton", "R&eload"},
            {"VRHistButton", "V"},
            {"IOButton", "&Vend Req"},
            {"ClearButton", "Clear"},
            {"DetectButton", "Redetect"},
            {"ClearAndRedetectButton", "&Clear && Redetect"},
            {"RobustReloadButton", "Single Device Reload"}};
        int left = -1;
        for (const auto& [name, caption] : captions) {
            auto* button = Find<QAbstractButton>(name.toLatin1().constData());
            QCOMPARE(button->text(), caption);
            QVERIFY2(button->x() > left, qPrintable(name));
            left = button->x();
        }
        QCOMPARE(Find<QPushButton>("UploadButton")->geometry(), QRect(32, 0, 81, 25));
        QCOMPARE(Find<QPushButton>("RobustReloadButton")->geometry(), QRect(676, 0, 200, 25));
        QVERIFY(Find<QToolButton>("VRHistButton")->font().bold());
        const QFont robust = Find<QPushButton>("RobustReloadButton")->font();
        QVERIFY(robust.bold());
        QCOMPARE(robust.pixelSize(), 13);

        QWidget* focus = Find<QPushButton>("UploadButton");
        QStringList chain;
        for (int i = 0; i < 7; ++i) {
            chain << focus->objectName();
            do {
                focus = focus->nextInFocusChain();
            } while ((focus->focusPolicy() & Qt::TabFocus) == 0);
        }
        QCOMPARE(chain,
                 (QStringList{"UploadButton", "ReloadButton", "RobustReloadButton", "IOButton",
                              "ClearAndRedetectButton", "ClearButton", "DetectButton"}));

        auto* openEm = Find<quorvel::TOpenDialog>("OpenEm");
        QCOMPARE(openEm->nameFilters(), QStringList{"Intel Hex Files (*.hex)"});
        QCOMPARE(openEm->defaultSuffix(), QStringLiteral("hex"));
        QTimer* checkTime = Find<QTimer>("CheckTime");
        QCOMPARE(checkTime->interval(), 100);
        QVERIFY(!checkTime->isActive());
        const QList<QAction*> history = Find<QMenu>("VRHistMenu")->actions();
        QCOMPARE(history.size(), 2);
        QVERIFY(history[0]->isSeparator());
        QCOMPARE(history[1]->text(), QStringLiteral("&One Of Each"));
        QVERIFY(Find<QMenu>("UploadHistMenu")->actions().isEmpty());
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->maximum(), 100);
        QCOMPARE(Find<QLabel>("MainStatusPanel0")->width(), 600);
    }

    void resizingFollowsTheAnchors() {
        Open(0, {});
        const QRect list = Find<QListWidget>("DeviceList")->geometry();
        window->resize(1200, 400);
        QCoreApplication::processEvents();
        const QRect grown = Find<QListWidget>("DeviceList")->geometry();
        QCOMPARE(grown.width(), 1200);
        QCOMPARE(grown.height(), list.height() + 400 - 233);
        QCOMPARE(Find<QPushButton>("UploadButton")->x(), 32);
        QCOMPARE(Find<QPushButton>("ClearAndRedetectButton")->x(), 507);
        QCOMPARE(Find<QPushButton>("RobustReloadButton")->x(), 1200 - 15 - 200);
        QCOMPARE(Find<QWidget>("Panel1")->height(), 26);
        QCOMPARE(Find<QWidget>("Panel2")->height(), 15);
        QCOMPARE(Find<QWidget>("MainStatus")->height(), 26);
        QCOMPARE(Find<QLabel>("MainStatusPanel0")->width(), 600);
        const QLabel* text = Find<QLabel>("ProgressText1");
        // Centred over the bar, as its proportional anchoring keeps it.
        QVERIFY(qAbs(2 * text->x() + text->width() - 1200) <= 1);
    }
    QList<quorvel::TIOForm*> RequestWindows() { return window->findChildren<quorvel::TIOForm*>(); }

    void vendRequestOpensAWindowWithTheDefaults() {
        quorvel::TVendorRequestData defaults;
        defaults.Request = 0xA0;
        defaults.Value = 0x1000;
        defaults.ReadLen = 16;
        defaults.LastDir = "I";
        quorvel::SettingsStore store;
        QVERIFY(store.OpenKey(quorvel::BaseKey, true));
        quorvel::WriteVendorRequest(store, defaults);
        Open(0x1, {{0, 0x8613}});

        Find<QPushButton>("IOButton")->click();
        Find<QPushButton>("IOButton")->click();
        const QList<quorvel::TIOForm*> forms = RequestWindows();
        QCOMPARE(forms.size(), 2);
        for (quorvel::TIOForm* form : forms) {
            QVERIFY(form->isVisible());
            QCOMPARE(form->CollectRequest(), defaults);
        }
    }

    void historyMenuOpensOneEntryOrAll() {
        Open(0x1, {{0, 0x8613}});
        for (int32_t request : {0xB0, 0xB1}) {
            quorvel::TVendorRequestData entry;
            entry.Request = request;
            entry.WriteData = "01";
            entry.LastDir = "O";
            quorvel::AddToHistory(entry);
        }
        Find<QToolButton>("VRHistButton")->click();
        QMenu* menu = Find<QMenu>("VRHistMenu");
        menu->close();
        const QList<QAction*> items = menu->actions();
        QCOMPARE(items.size(), 4);
        QVERIFY(items[0]->text().startsWith("[&0] "));
        QVERIFY(items[1]->text().startsWith("[&1] "));
        QVERIFY(items[2]->isSeparator());

        items[1]->trigger();
        QCOMPARE(RequestWindows().size(), 1);
        QCOMPARE(RequestWindows()[0]->CollectRequest().Request, 0xB1);
        Find<QAction>("VRHistMenuOneOfEachItem")->trigger();
        QCOMPARE(RequestWindows().size(), 3);
    }

    void requestWindowsOpenInACascade() {
        Open(0x1, {{0, 0x8613}});
        for (int32_t request : {0xB0, 0xB1, 0xB2}) {
            quorvel::TVendorRequestData entry;
            entry.Request = request;
            entry.LastDir = "I";
            quorvel::AddToHistory(entry);
        }
        Find<QToolButton>("VRHistButton")->click();
        Find<QMenu>("VRHistMenu")->close();
        Find<QAction>("VRHistMenuOneOfEachItem")->trigger();
        Find<QPushButton>("IOButton")->click();
        QList<QPoint> places;
        for (const quorvel::TIOForm* form : RequestWindows()) {
            places << form->pos();
        }
        QCOMPARE(places.size(), 4);
        // Down a title bar each, and as far right as the screen has room for.
        const int step = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QRect screen = window->screen()->availableGeometry();
        for (int k = 1; k < places.size(); ++k) {
            QCOMPARE(places[k].y(), places[k - 1].y() + step);
            const int right = places[k - 1].x() + step;
            QCOMPARE(places[k].x(), right + 793 <= screen.right() + 1 ? right : places[k - 1].x());
        }
        // A place given up is taken again by the next window.
        delete RequestWindows()[1];
        Find<QPushButton>("IOButton")->click();
        QCOMPARE(RequestWindows().last()->pos(), places[1]);
    }

    void recentFilesMenuUploadsTheChosenPath() {
        Open(0x1, {{0, 0x8613}});
        Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
        Find<QToolButton>("UploadHistButton")->click();
        QMenu* menu = Find<QMenu>("UploadHistMenu");
        menu->close();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), "[&0] " + DemoFirmware);

        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        menu->actions()[0]->trigger();
        QVERIFY(reported.wait());
        QCOMPARE(WithoutRecordWrites(Calls()), UploadCalls(0));
        QCOMPARE(quorvel::LoadRecentList(), std::vector<std::string>{DemoFirmware.toStdString()});
    }
};

QTEST_MAIN(MainWindowCommandsTest)
#include "MainWindowCommandsTest.moc"
