// The device list's EEPROM menu over the simulated bus: boards with and without
// an EEPROM, the loader on the simulated 8051.
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "EepromIdsDialog.h"
#include "EepromImage.h"
#include "EepromMenu.h"
#include "EepromProgramming.h"
#include "GuiTestSupport.h"
#include "KELVOR.h"
#include "MainUnit.h"
#include "OpenDialog.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "SimBus.h"
#include "SqliteHive.h"
#include "TestBus.h"

using fx2::Eeprom24;
using quorvel::TKelvorLibrary;
using quorvel::TMainForm;

namespace {

const QString DemoFirmware = QStringLiteral(QUORVEL_DEMO_HEX);
// The loader's longest wait, and writing and reading a whole 24LC128, with room
// for the sanitizers' slower 8051.
constexpr int JobTimeoutMs = 60000;
const QString NoEeprom =
    QStringLiteral("536870915 (0x20000003): No EEPROM answered on the board's I2C bus.");

std::vector<uint8_t> Bytes(const quorvel::ByteString& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> DemoC2() {
    return Bytes(quorvel::C2ImageFromHexFile(DemoFirmware.toStdString(), quorvel::FirmwareHeader(),
                                             quorvel::kMaxEepromBytes));
}

// A 24LC128 holding contents, erased beyond them.
std::vector<uint8_t> Filled(const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> eeprom(Eeprom24::k24LC128.size, 0xFF);
    std::copy(contents.begin(), contents.end(), eeprom.begin());
    return eeprom;
}

// Plays the user for the modal widgets an EEPROM command opens: chooses file in
// a file dialog, types ids into the IDs dialog (and cancels it when it comes
// back), answers a confirmation with confirm and closes any other box; keeps
// what each box said.
struct User {
    QString file = DemoFirmware;
    QStringList ids{"0925", "3881", "0001", "00"};
    bool confirm = true;
    QList<ShownBox> boxes;
    int fileDialogs = 0;
    // Where each file dialog started.
    QStringList folders;
    int idsDialogs = 0;

    void Answer(QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++fileDialogs;
            folders << dialog->directory().absolutePath();
            ChooseFile(dialog, file);
        } else if (auto* dialog = qobject_cast<quorvel::TEepromIdsDialog*>(modal)) {
            if (++idsDialogs > 1) {
                dialog->reject();
                return;
            }
            const char* const fields[] = {"VidEdit", "PidEdit", "DidEdit", "ConfigEdit"};
            for (int i = 0; i < 4; ++i) {
                FindControl<QLineEdit>(*dialog, fields[i])->setText(ids[i]);
            }
            FindControl<QDialogButtonBox>(*dialog, "ButtonBox")
                ->button(QDialogButtonBox::Ok)
                ->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << ShownBox{box->windowTitle(), box->text(), box->icon()};
            QAbstractButton* answer = box->button(confirm ? QMessageBox::Ok : QMessageBox::Cancel);
            (answer != nullptr ? answer : box->button(QMessageBox::Ok))->click();
        } else {
            modal->close();
        }
    }
};

}  // namespace

class EepromMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TKelvorLibrary> sim;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TMainForm> window;

    std::string BusDirectory() const { return home->filePath("bus").toStdString(); }

    std::unique_ptr<simbus::Bus> Bus() { return OpenTestBus(BusDirectory()); }

    // A board that boots from a 24LC128 holding contents (erased beyond them).
    void PlugWithEeprom(const std::vector<uint8_t>& contents = {}) {
        unsigned index = 0;
        QCOMPARE(Bus()->Plug({}, &index, {Eeprom24(Eeprom24::k24LC128, contents)}), 0u);
    }
    void PlugWithoutEeprom() {
        unsigned index = 0;
        QCOMPARE(Bus()->Plug(fx2::UsbIds{0x04B4, 0x8613}, &index), 0u);
    }
    std::vector<uint8_t> EepromOf(unsigned index) {
        std::string why;
        const std::unique_ptr<fx2::Fx2Board> board = Bus()->Board(index, &why);
        if (!board) {
            qFatal("board %u: %s", index, why.c_str());
        }
        return board->I2c().Targets().at(0).Contents();
    }
    // A bare board whose 8051 was never started: nothing reached it.
    bool Untouched(unsigned index) {
        const std::vector<simbus::BoardView> boards = Bus()->Boards();
        return boards.at(index).cpuInReset && EepromOf(index) == Filled({});
    }

    // Without the simulated change feed, the window's own thread never waits for
    // the bus, which a test may then hold to keep the worker waiting.
    void Open(bool changeFeed = true) {
        window = changeFeed ? std::make_unique<TMainForm>(*sim)
                            : std::make_unique<TMainForm>(
                                  sim->Binding(), quorvel::KelvorChangeFeed{nullptr, nullptr},
                                  std::string());
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        window->show();
        if (!listed.wait()) {
            qFatal("the first listing did not come back");
        }
    }

    template <typename T>
    T* Find(const char* name) {
        return FindControl<T>(*window, name);
    }
    QListWidget& DeviceList() { return *Find<QListWidget>("DeviceList"); }
    QString Status() { return Find<QLabel>("MainStatusPanel1")->text(); }
    QPoint Over(int row) { return DeviceList().visualItemRect(DeviceList().item(row)).center(); }

    // Right-clicks the list's viewport at pos; the menu that pops up.
    QMenu& PopUpAt(const QPoint& pos) {
        QWidget* viewport = DeviceList().viewport();
        QContextMenuEvent click(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QCoreApplication::sendEvent(viewport, &click);
        return *Find<QMenu>("EepromMenu");
    }
    // The captions of the menu's items, and whether each is enabled.
    static QStringList Items(const QMenu& menu) {
        QStringList items;
        for (const QAction* item : menu.actions()) {
            if (!item->isSeparator()) {
                items << item->text() + (item->isEnabled() ? "" : " (greyed)");
            }
        }
        return items;
    }
    // Picks the item of the menu popped up over row, with user answering what it opens.
    void Run(int row, const char* item, User& user) {
        PopUpAt(Over(row)).close();
        WhileModals([&] { Find<QAction>(item)->trigger(); },
                    [&](QWidget* modal) { user.Answer(modal); });
    }
    // The box a finished job left open, closed; empty when there is none.
    ShownBox TakeOpenBox() {
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                const ShownBox shown{box->windowTitle(), box->text(), box->icon()};
                box->close();
                return shown;
            }
        }
        return {};
    }

private slots:
    void initTestCase() {
        sim = std::make_unique<TKelvorLibrary>(QUORVEL_BIN_DIR "/libkelvor-sim.so");
        QVERIFY2(sim->Loaded() && sim->MissingText().empty(), sim->MissingText().c_str());
    }

    void init() {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        UseTestHome(*home, BusDirectory());
    }

    void cleanup() {
        window.reset();
        quorvel::SetCurrentUserHive(nullptr);
        home.reset();
    }

    void menuOffersItsItemsForTheBoardUnderTheCursor_data() {
        QTest::addColumn<bool>("onBoard");
        QTest::newRow("over a board") << true;
        QTest::newRow("below the boards") << false;
    }
    void menuOffersItsItemsForTheBoardUnderTheCursor() {
        QFETCH(bool, onBoard);
        PlugWithEeprom();
        PlugWithEeprom();
        Open();
        const QPoint below(Over(1).x(),
                           DeviceList().visualItemRect(DeviceList().item(1)).bottom() + 20);
        QMenu& menu = PopUpAt(onBoard ? Over(1) : below);
        QVERIFY(menu.isVisible());
        const QString greyed = onBoard ? "" : " (greyed)";
        QCOMPARE(Items(menu), (QStringList{"Write &Firmware to EEPROM..." + greyed,
                                           "Write &IDs to EEPROM..." + greyed,
                                           "&Show EEPROM" + greyed, "&Erase EEPROM..." + greyed}));
        menu.close();
    }

    void writingTheDemoGoesToTheBoardUnderTheCursor() {
        PlugWithEeprom();
        PlugWithEeprom();
        Open();
        DeviceList().setCurrentRow(0);
        // What the progress text said after each step the job reported.
        QStringList stages;
        connect(window->findChild<quorvel::TEepromMenu*>(), &quorvel::TEepromMenu::JobProgress,
                window.get(), [&] {
                    const QString stage = Find<QLabel>("ProgressText1")->text();
                    if (stages.isEmpty() || stages.last() != stage) {
                        stages << stage;
                    }
                });

        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        Run(1, "EepromMenuWriteFirmwareItem", user);
        QCOMPARE(user.fileDialogs, 1);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].title, QStringLiteral("Write Firmware to EEPROM"));
        for (const QString& told :
             {QStringLiteral("board 1"), DemoFirmware, QStringLiteral("overwritten")}) {
            QVERIFY2(user.boxes[0].text.contains(told), qPrintable(user.boxes[0].text));
        }
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(reported.at(0).at(0).toBool(), true);

        const std::vector<uint8_t> image = DemoC2();
        const QString written = QStringLiteral("EEPROM verified: %1 bytes").arg(image.size());
        QCOMPARE(Status(), "  " + written);
        QCOMPARE(Find<QLabel>("MainStatusPanel1")->toolTip(), written);
        QCOMPARE(EepromOf(1), Filled(image));
        QVERIFY(Untouched(0));
        QCOMPARE(stages, (QStringList{"Loading the loader", "Writing EEPROM", "Verifying EEPROM"}));
        QCOMPARE(Find<QLabel>("ProgressText1")->text(), QString());
        auto* bar = Find<QProgressBar>("ProgressBar1");
        QCOMPARE(bar->maximum(), static_cast<int>(image.size()));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(TakeOpenBox().text, QString());

        // At its next power cycle the board boots the demo from the EEPROM.
        QCOMPARE(Bus()->Replug(1), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(Lines(DeviceList()), (QStringList{"0: PID=8613", "1: PID=3881"}),
                                  JobTimeoutMs);
    }

    void firmwareDialogStartsWhereTheLastFirmwareIs() {
        PlugWithEeprom();
        const QString uploaded = home->filePath("uploads/last.hex");
        const QString written = home->filePath("images/demo.hex");
        QVERIFY(QDir().mkpath(home->filePath("uploads")));
        QVERIFY(QDir().mkpath(home->filePath("images")));
        QVERIFY(QFile::copy(DemoFirmware, written));
        {
            quorvel::SettingsStore store;
            QVERIFY(store.OpenKey(quorvel::BaseKey, true));
            store.WriteString(quorvel::value_names::LastPath, uploaded.toStdString());
        }
        Open();
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        user.file = written;
        user.confirm = false;
        Run(0, "EepromMenuWriteFirmwareItem", user);
        // The next time it starts where the file written last is.
        Run(0, "EepromMenuWriteFirmwareItem", user);
        QCOMPARE(user.folders, (QStringList{home->filePath("uploads"), home->filePath("images")}));
    }

    void theBoardWorkedOnStaysSelected_data() {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("while it is there") << false;
        QTest::newRow("until it goes: then the lowest") << true;
    }
    void theBoardWorkedOnStaysSelected() {
        QFETCH(bool, unplugged);
        PlugWithEeprom();
        PlugWithEeprom();
        PlugWithEeprom();
        Open();
        QCOMPARE(window->SelectedDevice(), 0);
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        Run(1, "EepromMenuShowItem", user);
        QCOMPARE(window->SelectedDevice(), 1);
        QVERIFY(reported.wait(JobTimeoutMs));
        TakeOpenBox();
        // Whatever comes or goes later is listed afresh.
        if (unplugged) {
            QCOMPARE(Bus()->Unplug(1), 0u);
            QTRY_COMPARE_WITH_TIMEOUT(DeviceList().count(), 2, JobTimeoutMs);
            QCOMPARE(window->SelectedDevice(), 0);
            return;
        }
        PlugWithEeprom();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceList().count(), 4, JobTimeoutMs);
        QCOMPARE(window->SelectedDevice(), 1);
        // A board the user picks is left to the usual rule: the lowest after a change.
        DeviceList().setCurrentRow(2);
        QCOMPARE(Bus()->Unplug(3), 0u);
        QTRY_COMPARE_WITH_TIMEOUT(DeviceList().count(), 3, JobTimeoutMs);
        QCOMPARE(window->SelectedDevice(), 0);
    }

    void closingDuringAJobAsksHowThenTells_data() {
        QTest::addColumn<QString>("answer");  // the question's button; empty: Cancel
        QTest::addColumn<bool>("withEeprom");
        QTest::addColumn<QString>("told");  // how the box after the job starts; empty: none
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("wait: written, then closed") << "&Wait" << true << "" << 0;
        QTest::newRow("wait: the failure is told, then closed")
            << "&Wait" << false << "EEPROM Write Failure on board 0:\n" + NoEeprom << 1;
        QTest::newRow("stop after the current write")
            << "&Stop After This Write" << true << "EEPROM Write Stopped on board 0 after " << 1;
        QTest::newRow("cancel: the window stays") << "" << true << "" << 0;
    }
    void closingDuringAJobAsksHowThenTells() {
        QFETCH(QString, answer);
        QFETCH(bool, withEeprom);
        QFETCH(QString, told);
        QFETCH(int, exitStatus);
        if (withEeprom) {
            PlugWithEeprom();
        } else {
            PlugWithoutEeprom();
        }
        Open(false);
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        {
            // The job waits at its first request while the bus is held here.
            const std::unique_ptr<simbus::Bus> held = Bus();
            QSignalSpy progress(window->findChild<quorvel::TEepromMenu*>(),
                                &quorvel::TEepromMenu::JobProgress);
            Run(0, "EepromMenuWriteFirmwareItem", user);
            // Past its start, the job waits for the bus to load the loader.
            QVERIFY(progress.wait());
            QVERIFY(!window->close());
            auto* question = Find<QMessageBox>("EepromCloseQuestion");
            QVERIFY(question->isVisible());
            QVERIFY2(question->text().startsWith("An EEPROM job runs on board 0."),
                     qPrintable(question->text()));
            QAbstractButton* pick =
                answer.isEmpty() ? question->button(QMessageBox::Cancel) : nullptr;
            for (QAbstractButton* button : question->buttons()) {
                if (button->text() == answer) {
                    pick = button;
                }
            }
            QVERIFY(pick != nullptr);
            pick->click();
            QVERIFY(window->isVisible());
        }
        user.boxes.clear();
        bool ended = false;
        WhileModals([&] { ended = reported.wait(JobTimeoutMs); },
                    [&](QWidget* modal) { user.Answer(modal); });
        QVERIFY(ended);
        if (answer.isEmpty()) {
            QVERIFY(window->isVisible());
            QCOMPARE(reported.at(0).at(0).toBool(), true);
            QCOMPARE(EepromOf(0), Filled(DemoC2()));
            return;
        }
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(window->ExitStatus(), exitStatus);
        if (told.isEmpty()) {
            QCOMPARE(user.boxes.size(), 0);
            QCOMPARE(EepromOf(0), Filled(DemoC2()));
            return;
        }
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(user.boxes[0].text.startsWith(told), qPrintable(user.boxes[0].text));
        if (withEeprom) {
            QVERIFY2(user.boxes[0].text.contains(
                         QStringLiteral(" of %1 bytes were written").arg(DemoC2().size())),
                     qPrintable(user.boxes[0].text));
            QVERIFY(EepromOf(0) != Filled(DemoC2()));
        }
    }

    void badFirmwareFileIsToldAndNothingSent_data() {
        QTest::addColumn<QByteArray>("content");  // empty: a pipe
        QTest::addColumn<QString>("told");
        QTest::newRow("record cut short") << QByteArray(":10000000\n") << "line 1: ";
        QTest::newRow("record outside RAM")
            << QByteArray(":0100000002FD\n:01400000FFC0\n:00000001FF\n") << "line 2: ";
        QTest::newRow("a pipe") << QByteArray() << "it is a pipe";
    }
    void badFirmwareFileIsToldAndNothingSent() {
        QFETCH(QByteArray, content);
        QFETCH(QString, told);
        PlugWithEeprom();
        Open();
        const QString path = home->filePath("image.hex");
        if (content.isEmpty()) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        user.file = path;
        Run(0, "EepromMenuWriteFirmwareItem", user);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].icon, QMessageBox::Critical);
        QVERIFY2(user.boxes[0].text.contains(told), qPrintable(user.boxes[0].text));
        QCoreApplication::processEvents();
        QCOMPARE(reported.size(), 0);
        QCOMPARE(Status(), QString());
        QVERIFY(Untouched(0));
    }

    void writingIdsChecksThemFirst_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("refused");  // empty: written
        QTest::newRow("in range") << QStringList{"0925", "3881", "0001", "00"} << "";
        QTest::newRow("VID out of range") << QStringList{"12345", "3881", "0001", "00"}
                                          << "VID 0x00012345 is out of range (at most 0xFFFF)";
        QTest::newRow("config byte out of range")
            << QStringList{"0925", "3881", "0001", "100"}
            << "config byte 0x00000100 is out of range (at most 0x00FF)";
    }
    void writingIdsChecksThemFirst() {
        QFETCH(QStringList, ids);
        QFETCH(QString, refused);
        PlugWithEeprom();
        Open();
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        user.ids = ids;
        Run(0, "EepromMenuWriteIdsItem", user);
        QCOMPARE(user.boxes.size(), 1);
        if (!refused.isEmpty()) {
            QCOMPARE(user.boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(user.boxes[0].text, refused);
            QCOMPARE(user.idsDialogs, 2);  // back for the fields to be put right
            QCoreApplication::processEvents();
            QCOMPARE(reported.size(), 0);
            QVERIFY(Untouched(0));
            return;
        }
        QCOMPARE(user.boxes[0].title, QStringLiteral("Write IDs to EEPROM"));
        QVERIFY2(user.boxes[0].text.contains("Write VID 0925 PID 3881 DID 0001 config 00 to the "
                                             "EEPROM of board 0"),
                 qPrintable(user.boxes[0].text));
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(Status(), QStringLiteral("  EEPROM verified: 8 bytes"));
        QCOMPARE(EepromOf(0), Filled({0xC0, 0x25, 0x09, 0x81, 0x38, 0x01, 0x00, 0x00}));
    }

    void configByteThatKeepsTheBoardOffTheBusIsWrittenOnlyWhenConfirmed_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }
    void configByteThatKeepsTheBoardOffTheBusIsWrittenOnlyWhenConfirmed() {
        QFETCH(bool, confirm);
        PlugWithEeprom();
        Open();
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        user.ids = QStringList{"1209", "0001", "0000", "40"};
        user.confirm = confirm;
        Run(0, "EepromMenuWriteIdsItem", user);
        QVERIFY(!user.boxes.isEmpty());
        QCOMPARE(user.boxes[0].title, QStringLiteral("Write IDs to EEPROM"));
        QCOMPARE(user.boxes[0].icon, QMessageBox::Warning);
        QVERIFY2(user.boxes[0].text.startsWith(
                     "config byte 40 keeps the board off the bus after a power cycle: bit 6 "
                     "(DISCON)"),
                 qPrintable(user.boxes[0].text));
        QVERIFY2(user.boxes[0].text.contains("never appears again"),
                 qPrintable(user.boxes[0].text));
        if (!confirm) {
            QCOMPARE(user.boxes.size(), 1);
            QCOMPARE(user.idsDialogs, 2);  // the dialog stayed open
            QCoreApplication::processEvents();
            QCOMPARE(reported.size(), 0);
            QVERIFY(Untouched(0));
            return;
        }
        QCOMPARE(user.boxes.size(), 2);
        QVERIFY2(user.boxes[1].text.contains("config 40"), qPrintable(user.boxes[1].text));
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(EepromOf(0), Filled({0xC0, 0x09, 0x12, 0x01, 0x00, 0x00, 0x00, 0x40}));
    }

    void idsDialogSaysWhatEachConfigBitDoes_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("none")
            << "00"
            << "No bits set: the I2C bus runs at 100 kHz and the board comes up on the bus.";
        QTest::newRow("400 kHz and DISCON")
            << "41"
            << "bit 0 (400KHZ): the I2C bus runs at 400 kHz instead of 100 kHz\n"
               "bit 6 (DISCON): the chip comes up off the bus";
        QTest::newRow("reserved") << "80"
                                  << "bit 7: reserved, to be 0";
        QTest::newRow("too wide") << "100"
                                  << "A config byte is at most FF.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void idsDialogSaysWhatEachConfigBitDoes() {
        QFETCH(QString, config);
        QFETCH(QString, meaning);
        quorvel::TEepromIdsDialog dialog(nullptr);
        FindControl<QLineEdit>(dialog, "ConfigEdit")->setText(config);
        QCOMPARE(FindControl<QLabel>(dialog, "ConfigMeaningLabel")->text(), meaning);
    }

    void declinedConfirmationSendsNothing_data() {
        QTest::addColumn<QString>("item");
        QTest::newRow("write firmware") << "EepromMenuWriteFirmwareItem";
        QTest::newRow("write IDs") << "EepromMenuWriteIdsItem";
        QTest::newRow("erase") << "EepromMenuEraseItem";
    }
    void declinedConfirmationSendsNothing() {
        QFETCH(QString, item);
        PlugWithEeprom();
        Open();
        User user;
        user.confirm = false;
        Run(0, item.toLatin1().constData(), user);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].icon, QMessageBox::Warning);
        QVERIFY(Untouched(0));
        QVERIFY(Find<QPushButton>("UploadButton")->isEnabled());
    }

    void boardWithoutEepromFailsEveryCommand_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("failure");
        QTest::newRow("write firmware") << "EepromMenuWriteFirmwareItem"
                                        << "EEPROM Write Failure";
        QTest::newRow("write IDs") << "EepromMenuWriteIdsItem"
                                   << "EEPROM Write Failure";
        QTest::newRow("show") << "EepromMenuShowItem"
                              << "EEPROM Read Failure";
        QTest::newRow("erase") << "EepromMenuEraseItem"
                               << "EEPROM Erase Failure";
    }
    void boardWithoutEepromFailsEveryCommand() {
        QFETCH(QString, item);
        QFETCH(QString, failure);
        PlugWithoutEeprom();
        Open();
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        Run(0, item.toLatin1().constData(), user);
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(reported.at(0).at(0).toBool(), false);
        QCOMPARE(Status(), "  " + failure + ": " + NoEeprom);
        QCOMPARE(Find<QLabel>("MainStatusPanel1")->toolTip(), NoEeprom);
        const ShownBox box = TakeOpenBox();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, failure + " on board 0:\n" + NoEeprom);
        QCOMPARE(Find<QLabel>("ProgressText1")->text(), QString());
    }

    void eraseBlanksTheHeader() {
        const std::vector<uint8_t> image = DemoC2();
        PlugWithEeprom(image);
        Open();
        // Booted from the EEPROM, the demo is off the bus for a moment.
        QTRY_COMPARE_WITH_TIMEOUT(Lines(DeviceList()), QStringList{"0: PID=3881"}, JobTimeoutMs);
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        Run(0, "EepromMenuEraseItem", user);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].title, QStringLiteral("Erase EEPROM"));
        QVERIFY2(user.boxes[0].text.startsWith("Erase the EEPROM of board 0?"),
                 qPrintable(user.boxes[0].text));
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(Status(), QStringLiteral("  EEPROM erased, verified"));
        std::vector<uint8_t> erased = Filled(image);
        std::fill_n(erased.begin(), quorvel::kEepromHeaderBytes, 0xFF);
        QCOMPARE(EepromOf(0), erased);

        // At its next power cycle the board comes up bare.
        QCOMPARE(Bus()->Replug(0), 0u);
        const simbus::BoardView board = Bus()->Boards().at(0);
        QVERIFY(board.cpuInReset);
        QCOMPARE(board.ids, (fx2::UsbIds{0x04B4, 0x8613}));
    }

    void showDescribesTheEeprom_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("shown");  // how the description starts
        QTest::newRow("erased") << QByteArray() << "blank: the board boots bare";
        QTest::newRow("IDs") << QByteArray("\xC0\x25\x09\x81\x38\x01\x00\x00", 8)
                             << "C0 (IDs only): VID 0925 PID 3881 DID 0001 config 0x00";
        const std::vector<uint8_t> demo = DemoC2();
        QTest::newRow("the demo") << QByteArray(reinterpret_cast<const char*>(demo.data()),
                                                qsizetype(demo.size()))
                                  << "C2 (firmware): VID 04B4 PID 8613 DID 0000 config 0x00, ";
    }
    void showDescribesTheEeprom() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, shown);
        const std::vector<uint8_t> bytes(contents.begin(), contents.end());
        PlugWithEeprom(bytes);
        Open();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceList().count(), 1, JobTimeoutMs);
        QSignalSpy reported(window.get(), &TMainForm::EepromReported);
        User user;
        Run(0, "EepromMenuShowItem", user);
        QCOMPARE(user.boxes.size(), 0);  // nothing to confirm
        QVERIFY(reported.wait(JobTimeoutMs));
        QCOMPARE(Status(), QStringLiteral("  EEPROM read: 16384 bytes"));

        auto* box = Find<QMessageBox>("EepromContentsBox");
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("EEPROM of Board 0"));
        QVERIFY2(box->text().startsWith(shown), qPrintable(box->text()));
        QVERIFY(QFontInfo(FindControl<QLabel>(*box, "qt_msgbox_label")->font()).fixedPitch());
        box->close();
        QCOMPARE(EepromOf(0), Filled(bytes));
    }

    void oneBoardJobAtATime_data() {
        QTest::addColumn<bool>("upload");  // else an EEPROM job
        QTest::newRow("while an EEPROM job runs") << false;
        QTest::newRow("while an upload runs") << true;
    }
    void oneBoardJobAtATime() {
        QFETCH(bool, upload);
        PlugWithEeprom();
        Open();
        QSignalSpy eepromReported(window.get(), &TMainForm::EepromReported);
        QSignalSpy uploadReported(window.get(), &TMainForm::UploadReported);
        if (upload) {
            Find<quorvel::TOpenDialog>("OpenEm")->FileName = DemoFirmware;
            Find<QPushButton>("ReloadButton")->click();
        } else {
            User user;
            Run(0, "EepromMenuShowItem", user);
        }
        // Nothing has come back yet: the job runs on.
        const char* const commands[] = {"UploadButton", "ReloadButton", "RobustReloadButton",
                                        "UploadHistButton"};
        for (const char* command : commands) {
            QVERIFY2(!Find<QAbstractButton>(command)->isEnabled(), command);
        }
        QMenu& menu = PopUpAt(Over(0));
        QCOMPARE(Items(menu), (QStringList{"Write &Firmware to EEPROM... (greyed)",
                                           "Write &IDs to EEPROM... (greyed)",
                                           "&Show EEPROM (greyed)", "&Erase EEPROM... (greyed)"}));
        menu.close();
        QVERIFY((upload ? uploadReported : eepromReported).wait(JobTimeoutMs));
        TakeOpenBox();
        for (const char* command : commands) {
            QVERIFY2(Find<QAbstractButton>(command)->isEnabled(), command);
        }
        QCOMPARE(eepromReported.size(), upload ? 0 : 1);
        QCOMPARE(uploadReported.size(), upload ? 1 : 0);
    }

    void idsDialogNeedsHexInEveryField_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("okEnabled");
        QTest::newRow("all hex") << QStringList{"0925", "3881", "0001", "00"} << true;
        QTest::newRow("wider than a field")
            << QStringList{"FFFFFFFF", "3881", "0001", "00"} << true;
        QTest::newRow("VID empty") << QStringList{"", "3881", "0001", "00"} << false;
        QTest::newRow("PID not hex") << QStringList{"0925", "38G1", "0001", "00"} << false;
        QTest::newRow("config byte empty") << QStringList{"0925", "3881", "0001", ""} << false;
    }
    void idsDialogNeedsHexInEveryField() {
        QFETCH(QStringList, ids);
        QFETCH(bool, okEnabled);
        quorvel::TEepromIdsDialog dialog(nullptr);
        QCOMPARE(FindControl<QLineEdit>(dialog, "ConfigEdit")->text(), QStringLiteral("00"));
        const char* const fields[] = {"VidEdit", "PidEdit", "DidEdit", "ConfigEdit"};
        for (int i = 0; i < 4; ++i) {
            FindControl<QLineEdit>(dialog, fields[i])->setText(ids[i]);
        }
        QCOMPARE(FindControl<QDialogButtonBox>(dialog, "ButtonBox")
                     ->button(QDialogButtonBox::Ok)
                     ->isEnabled(),
                 okEnabled);
    }
};

QTEST_MAIN(EepromMenuTest)
#include "EepromMenuTest.moc"
