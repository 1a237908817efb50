#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

#include "DeviceWorker.h"
#include "IOTestSupport.h"
#include "IOUnit.h"
#include "KELVOR.h"
#include "MemoryHive.h"
#include "RecordingLibrary.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "Utils.h"

using iotest::ErrorBoxesDuring;
using quorvel::TIOForm;
using quorvel::TVendorRequestData;
using quorvel::test::CloseCall;
using quorvel::test::DeviceCall;
using quorvel::test::Entry;
using quorvel::test::Of;
using quorvel::test::RecordingLibrary;
using quorvel::test::VendorRequests;

namespace {

template <typename T>
T* Child(const QWidget* form, const char* name) {
    T* child = form->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        qFatal("the window has no %s", name);
    }
    return child;
}

QLineEdit* Edit(const QWidget* form, const char* name) {
    return Child<QLineEdit>(form, name);
}
QPushButton* Button(const QWidget* form, const char* name) {
    return Child<QPushButton>(form, name);
}
QString StatusText(const QWidget* form) {
    return Child<QLabel>(form, "SuccStatusPanel")->text();
}
QColor StatusColour(const QWidget* form) {
    return Child<QStatusBar>(form, "SuccStatus")->palette().color(QPalette::Window);
}
QTimer* RestoreTime(const QWidget* form) {
    return Child<QTimer>(form, "RestoreTime");
}

const QColor Lime(0x00, 0xFF, 0x00);
const QColor Red(0xFF, 0x00, 0x00);

// A window whose destruction (which may save and report) happens with any error
// box closed.
struct FormDeleter {
    void operator()(TIOForm* form) const {
        ErrorBoxesDuring([form] { delete form; });
    }
};
using FormPtr = std::unique_ptr<TIOForm, FormDeleter>;

// Clicks a button that sends a request and waits until its result is shown.
bool Send(TIOForm* form, const char* button) {
    QSignalSpy shown(form, &TIOForm::OutcomeShown);
    Button(form, button)->click();
    return shown.wait();
}

// A hive whose writes fail, as a read-only or full disk does.
class UnwritableHive : public quorvel::MemoryHive {
public:
    void WriteValue(std::string_view, std::string_view, const quorvel::SettingsValue&) override {
        throw quorvel::SettingsError("attempt to write a readonly database");
    }
};

void TypeRequest(const QWidget* form, const QString& req, const QString& value,
                 const QString& index) {
    Edit(form, "ReqEdit")->setText(req);
    Edit(form, "ValueEdit")->setText(value);
    Edit(form, "IndexEdit")->setText(index);
}

}  // namespace

class IOFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        sim_ = std::make_unique<quorvel::TKelvorLibrary>(QUORVEL_BIN_DIR "/libkelvor-sim.so");
        QVERIFY2(sim_->Loaded(), sim_->MissingText().c_str());
    }
    void init() {
        settings_.emplace();
        bus_.emplace();
        sim_->Entries().ClearDevices();
        QCOMPARE(sim_->Entries().GetDevices(), 1u);
    }
    void cleanup() {
        workers_.clear();
        bus_.reset();
        settings_.reset();
    }

    void writeThenReadBoardRam() {
        FormPtr form = MakeForm(sim_->Entries(), 0);
        TypeRequest(form.get(), "A0", "1000", "0000");
        Edit(form.get(), "WriteDataEdit")->setText("48 69,00 21");
        QVERIFY(Send(form.get(), "WriteButton"));
        QCOMPARE(StatusText(form.get()), QString());
        QCOMPARE(StatusColour(form.get()), Lime);
        QVERIFY(Button(form.get(), "WriteButton")->isDefault());

        Edit(form.get(), "ReadLenEdit")->setText("4");
        QVERIFY(Send(form.get(), "ReadButton"));
        QCOMPARE(StatusText(form.get()), QString());
        QCOMPARE(Edit(form.get(), "ReadDataEdit")->text(), QString("48 69 00 21"));
        QCOMPARE(Edit(form.get(), "ReadDataAsStringEdit")->text(), QString("Hi"));
        QVERIFY(Button(form.get(), "ReadButton")->isDefault());
        QVERIFY(!Button(form.get(), "WriteButton")->isDefault());
        QCOMPARE(form->CollectRequest().LastDir, std::string("I"));
    }

    void stalledRequestShowsCodeAndText_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("write") << "WriteButton";
        QTest::newRow("read") << "ReadButton";
    }
    void stalledRequestShowsCodeAndText() {
        QFETCH(QString, button);
        FormPtr form = MakeForm(sim_->Entries(), 0);
        TypeRequest(form.get(), "BC", "0000", "0000");
        Edit(form.get(), "WriteDataEdit")->setText("01");
        Edit(form.get(), "ReadLenEdit")->setText("8");
        Edit(form.get(), "ReadDataEdit")->setText("FF");
        QVERIFY(Send(form.get(), button.toLatin1().constData()));

        const std::string message = quorvel::SystemErrorText(KELVOR_ERROR_GEN_FAILURE);
        QCOMPARE(StatusText(form.get()),
                 "31: " + QString::fromStdString(std::string(quorvel::TrimBlanks(message))));
        QVERIFY(!message.empty() && !StatusText(form.get()).endsWith(' '));
        QCOMPARE(StatusColour(form.get()), Red);
        // A failed read leaves the fields as they were.
        QCOMPARE(Edit(form.get(), "ReadDataEdit")->text(), QString("FF"));
        QCOMPARE(Edit(form.get(), "ReadLenEdit")->text(), QString("8"));
    }

    void noSelectedDeviceDoesNothing_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("write") << "WriteButton";
        QTest::newRow("read") << "ReadButton";
    }
    void noSelectedDeviceDoesNothing() {
        QFETCH(QString, button);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), -1);
        TVendorRequestData request;
        request.LastDir = "I";
        form->ShowRequest(request);
        Edit(form.get(), "WriteDataEdit")->setText("zz");  // would raise if parsed
        QStringList boxes;
        boxes =
            ErrorBoxesDuring([&] { Button(form.get(), button.toLatin1().constData())->click(); });
        QCOMPARE(boxes, QStringList());
        QVERIFY(fake.calls(VendorRequests()).empty());
        QVERIFY(Button(form.get(), "ReadButton")->isDefault());
        QVERIFY(!Button(form.get(), "WriteButton")->isDefault());
        QVERIFY(!RestoreTime(form.get())->isActive());
    }

    void readShowsWhatCameBack() {
        RecordingLibrary fake;
        fake.SetReply(std::string("A\0B", 3));
        FormPtr form = MakeForm(fake.entries(), 2);
        TypeRequest(form.get(), "C0", "1234", "0056");
        Edit(form.get(), "ReadLenEdit")->setText("8");
        QVERIFY(Send(form.get(), "ReadButton"));

        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{1});
        const DeviceCall call = fake.calls(VendorRequests()).front();
        QVERIFY(call.entry == Entry::VendorRead);
        QCOMPARE(call.device, 2u);
        QCOMPARE(call.request, 0xC0u);
        QCOMPARE(call.value, 0x1234u);
        QCOMPARE(call.index, 0x56u);
        QCOMPARE(call.count, 8u);
        QCOMPARE(Edit(form.get(), "ReadDataEdit")->text(), QString("41 00 42"));
        QCOMPARE(Edit(form.get(), "ReadLenEdit")->text(), QString("3"));
        QCOMPARE(Edit(form.get(), "ReadDataAsStringEdit")->text(), QString("A"));
        QVERIFY(fake.calls(Of(Entry::CloseDevice)) == std::vector<DeviceCall>{CloseCall(2)});
    }

    void readLengthIsChecked_data() {
        QTest::addColumn<QString>("length");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<uint>("count");
        QTest::newRow("negative") << "-1" << false << 0u;
        QTest::newRow("above one transfer") << "4097" << false << 0u;
        QTest::newRow("above one transfer in hex") << "$1001" << false << 0u;
        QTest::newRow("not a number") << "8 BYTES" << false << 0u;
        QTest::newRow("one whole transfer") << "4096" << true << 4096u;
        QTest::newRow("blanks around") << " 16 " << true << 16u;
        QTest::newRow("hex with X") << "X10" << true << 16u;
        QTest::newRow("zero") << "0" << true << 0u;
    }
    void readLengthIsChecked() {
        QFETCH(QString, length);
        QFETCH(bool, sent);
        QFETCH(uint, count);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        Edit(form.get(), "ReadLenEdit")->setText(length);
        QSignalSpy shown(form.get(), &TIOForm::OutcomeShown);
        const QStringList boxes =
            ErrorBoxesDuring([&] { Button(form.get(), "ReadButton")->click(); });
        if (sent) {
            QVERIFY(shown.wait());
        }
        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{sent ? 1u : 0u});
        QCOMPARE(boxes.size(), sent ? 0 : 1);
        if (sent) {
            QCOMPARE(fake.calls(VendorRequests()).front().count, count);
        } else {
            QVERIFY2(boxes.front().contains(length), qPrintable(boxes.front()));
            QVERIFY(!RestoreTime(form.get())->isActive());
        }
    }

    void writeSendsTheParsedBytes_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("length");
        QTest::newRow("empty sends a count of 0") << "" << QByteArray() << "0";
        QTest::newRow("list") << "01,02 FF" << QByteArray("\x01\x02\xFF", 3) << "3";
    }
    void writeSendsTheParsedBytes() {
        QFETCH(QString, data);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, length);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 1);
        TypeRequest(form.get(), "A0", "E600", "0000");
        Edit(form.get(), "WriteDataEdit")->setText(data);
        QCOMPARE(Child<QLabel>(form.get(), "WriteLenLabel")->text(), length);
        QVERIFY(Send(form.get(), "WriteButton"));

        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{1});
        const DeviceCall call = fake.calls(VendorRequests()).front();
        QVERIFY(call.entry == Entry::VendorWrite);
        QCOMPARE(call.device, 1u);
        QCOMPARE(call.request, 0xA0u);
        QCOMPARE(call.value, 0xE600u);
        QCOMPARE(call.count, static_cast<uint32_t>(bytes.size()));
        QCOMPARE(QByteArray::fromStdString(call.bytes), bytes);
        // Let go at once, so that another program can take the board.
        QVERIFY(fake.calls(Of(Entry::CloseDevice)) == std::vector<DeviceCall>{CloseCall(1)});
    }

    void runningRequestGreysWriteAndRead_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("write") << "WriteButton";
        QTest::newRow("read") << "ReadButton";
    }
    void runningRequestGreysWriteAndRead() {
        QFETCH(QString, button);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        QSignalSpy shown(form.get(), &TIOForm::OutcomeShown);
        fake.Hold(true);
        Button(form.get(), button.toLatin1().constData())->click();
        QVERIFY(!Button(form.get(), "WriteButton")->isEnabled());
        QVERIFY(!Button(form.get(), "ReadButton")->isEnabled());
        // Return does not send a second request meanwhile.
        QTest::keyClick(Edit(form.get(), "WriteDataEdit"), Qt::Key_Return);
        fake.Hold(false);
        QVERIFY(shown.wait());
        QVERIFY(Button(form.get(), "WriteButton")->isEnabled());
        QVERIFY(Button(form.get(), "ReadButton")->isEnabled());
        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{1});
    }

    void closingWhileAReadRunsAutosavesItsResult() {
        RecordingLibrary fake;
        fake.SetReply("abc");
        QPointer<TIOForm> form = new TIOForm(Worker(fake.entries()), [] { return 0; });
        Edit(form, "ReadLenEdit")->setText("8");
        form->show();
        fake.Hold(true);
        Button(form, "ReadButton")->click();
        QVERIFY(form->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form.isNull());
        QVERIFY(!form->isVisible());

        fake.Hold(false);
        QTRY_VERIFY(form.isNull());
        const TVendorRequestData saved = iotest::StoredDefaults();
        QCOMPARE(saved.ReadLen, 3);
        QCOMPARE(saved.LastDir, std::string("I"));
    }

    void unwritableSettingsAreReportedAndRequestsStillRun() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->show();
        quorvel::SetCurrentUserHive(std::make_unique<UnwritableHive>());
        Button(form.get(), "SaveButton")->click();
        QVERIFY2(StatusText(form.get()).startsWith("The defaults were not saved: "),
                 qPrintable(StatusText(form.get())));
        // Told once, without waiting for the user.
        auto* box = form->findChild<QMessageBox*>();
        QVERIFY(box != nullptr && box->isVisible());
        QVERIFY2(box->text().contains("The defaults were not saved"), qPrintable(box->text()));
        box->close();
        QTRY_COMPARE(form->findChild<QMessageBox*>(), nullptr);
        Button(form.get(), "SaveButton")->click();
        QCOMPARE(form->findChild<QMessageBox*>(), nullptr);

        QVERIFY(Send(form.get(), "WriteButton"));
        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{1});
        QCOMPARE(StatusColour(form.get()), Lime);
    }

    void badWriteDataTurnsTheFieldRed() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        QLineEdit* data = Edit(form.get(), "WriteDataEdit");
        QLabel* length = Child<QLabel>(form.get(), "WriteLenLabel");
        const QColor normalBase = data->palette().color(QPalette::Base);
        const QColor normalText = data->palette().color(QPalette::Text);

        QTest::keyClicks(data, "01 0x");
        QCOMPARE(data->palette().color(QPalette::Base), QColor(Qt::red));
        QCOMPARE(data->palette().color(QPalette::Text), QColor(Qt::white));
        QCOMPARE(length->text(), QString());
        const QStringList boxes =
            ErrorBoxesDuring([&] { Button(form.get(), "WriteButton")->click(); });
        QCOMPARE(boxes, QStringList{"'$0X' is not a valid integer value"});
        QVERIFY(fake.calls(VendorRequests()).empty());

        QTest::keyClick(data, Qt::Key_Backspace);
        QCOMPARE(data->palette().color(QPalette::Base), normalBase);
        QCOMPARE(data->palette().color(QPalette::Text), normalText);
        QCOMPARE(length->text(), QString("2"));
    }

    void badNumberFieldStopsTheRequest_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::newRow("request of a write") << "ReqEdit"
                                            << "WriteButton";
        QTest::newRow("value of a read") << "ValueEdit"
                                         << "ReadButton";
        QTest::newRow("empty index of a read") << "IndexEdit"
                                               << "ReadButton";
    }
    void badNumberFieldStopsTheRequest() {
        QFETCH(QString, field);
        QFETCH(QString, button);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        Edit(form.get(), field.toLatin1().constData())->setText(field == "IndexEdit" ? "" : "G1");
        const QStringList boxes =
            ErrorBoxesDuring([&] { Button(form.get(), button.toLatin1().constData())->click(); });
        QCOMPARE(boxes.size(), 1);
        QVERIFY(fake.calls(VendorRequests()).empty());
        QVERIFY(Button(form.get(), button.toLatin1().constData())->isDefault());
        QVERIFY(!RestoreTime(form.get())->isActive());
    }

    void colourReturnsOnTheFirstTick() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        QTimer* timer = RestoreTime(form.get());
        const QColor background = form->palette().color(QPalette::Window);
        QCOMPARE(StatusColour(form.get()), background);
        QCOMPARE(timer->interval(), 500);

        fake.Answer(VendorRequests(), KELVOR_ERROR_GEN_FAILURE);
        QVERIFY(Send(form.get(), "WriteButton"));
        QVERIFY(timer->isActive());
        int activeChanges = 0;
        const QPropertyNotifier watch =
            timer->bindableActive().addNotifier([&activeChanges] { ++activeChanges; });
        fake.Answer(VendorRequests(), KELVOR_SUCCESS);
        QVERIFY(Send(form.get(), "WriteButton"));
        QCOMPARE(StatusColour(form.get()), Lime);
        // The second request left the running timer alone.
        QCOMPARE(activeChanges, 0);

        QMetaObject::invokeMethod(timer, "timeout");
        QVERIFY(!timer->isActive());
        QCOMPARE(StatusColour(form.get()), background);
        fake.Answer(VendorRequests(), KELVOR_ERROR_GEN_FAILURE);
        QVERIFY(Send(form.get(), "WriteButton"));
        QMetaObject::invokeMethod(timer, "timeout");
        QCOMPARE(StatusColour(form.get()), background);
        QVERIFY(StatusText(form.get()).startsWith("31: "));
    }

    void savedDefaultsReopen() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        TypeRequest(form.get(), "B2", "0102", "A0B0");
        Edit(form.get(), "WriteDataEdit")->setText("01 02");
        Edit(form.get(), "ReadLenEdit")->setText("12");
        Edit(form.get(), "DescriptionEdit")->setText("Read the ID");
        fake.SetReply(std::string(12, '\x55'));
        QVERIFY(Send(form.get(), "ReadButton"));
        Button(form.get(), "SaveButton")->click();

        const TVendorRequestData expected{0xB2, 0x0102, 0xA0B0, "01 02", "Read the ID", 12, "I"};
        QCOMPARE(iotest::StoredDefaults(), expected);
        QCOMPARE(iotest::StoredAutosave(), 1);
        quorvel::TVendorRequestDatas history;
        QVERIFY(quorvel::LoadHistory(history));
        QCOMPARE(history, quorvel::TVendorRequestDatas{expected});

        FormPtr reopened = MakeForm(fake.entries(), 0);
        QVERIFY(reopened->LoadDefaults());
        QCOMPARE(reopened->CollectRequest(), expected);
        QCOMPARE(Edit(reopened.get(), "ReqEdit")->text(), QString("B2"));
        QCOMPARE(Edit(reopened.get(), "IndexEdit")->text(), QString("A0B0"));
        QCOMPARE(Child<QLabel>(reopened.get(), "WriteLenLabel")->text(), QString("2"));
    }

    void closingSavesOnlyWithAutosave_data() {
        QTest::addColumn<bool>("autosave");
        QTest::newRow("autosave checked") << true;
        QTest::newRow("autosave unchecked") << false;
    }
    void closingSavesOnlyWithAutosave() {
        QFETCH(bool, autosave);
        const TVendorRequestData stored{0xA0, 0xE600, 0, "01", "Hold", 0, "O"};
        iotest::StoreDefaults(stored);
        RecordingLibrary fake;
        QPointer<TIOForm> form = new TIOForm(Worker(fake.entries()), [] { return 0; });
        QVERIFY(form->LoadDefaults());
        QVERIFY(Child<QCheckBox>(form, "AutosaveCheck")->isChecked());
        Child<QCheckBox>(form, "AutosaveCheck")->setChecked(autosave);
        Edit(form, "WriteDataEdit")->setText("00");
        const TVendorRequestData typed = form->CollectRequest();
        form->show();
        QVERIFY(form->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(form.isNull());
        QCOMPARE(iotest::StoredAutosave(), autosave ? 1 : 0);
        QCOMPARE(iotest::StoredDefaults(), autosave ? typed : stored);
    }

    void storedAutosaveIsShown() {
        iotest::StoreDefaults(TVendorRequestData{});
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        Child<QCheckBox>(form.get(), "AutosaveCheck")->setChecked(false);
        Button(form.get(), "SaveButton")->click();
        FormPtr reopened = MakeForm(fake.entries(), 0);
        QVERIFY(reopened->LoadDefaults());
        QVERIFY(!Child<QCheckBox>(reopened.get(), "AutosaveCheck")->isChecked());
    }

    void defaultsOfAnEmptyKey() {
        RecordingLibrary fake;
        FormPtr designed = MakeForm(fake.entries(), 0);
        QVERIFY(!designed->LoadDefaults());
        QVERIFY(Button(designed.get(), "WriteButton")->isDefault());
        QCOMPARE(Edit(designed.get(), "DescriptionEdit")->text(),
                 QString("Type a brief description of what this VR does, for posterity."));

        quorvel::SettingsStore store;
        QVERIFY(store.OpenKey(quorvel::BaseKey, true));
        store.CloseKey();
        FormPtr form = MakeForm(fake.entries(), 0);
        QVERIFY(form->LoadDefaults());
        QCOMPARE(Edit(form.get(), "ReqEdit")->text(), QString("00"));
        QCOMPARE(Edit(form.get(), "ValueEdit")->text(), QString("0000"));
        QCOMPARE(Edit(form.get(), "IndexEdit")->text(), QString("0000"));
        QCOMPARE(Edit(form.get(), "ReadLenEdit")->text(), QString("0"));
        QCOMPARE(Edit(form.get(), "WriteDataEdit")->text(), QString());
        QCOMPARE(Edit(form.get(), "DescriptionEdit")->text(), QString());
        QVERIFY(!Button(form.get(), "WriteButton")->isDefault());
        QVERIFY(!Button(form.get(), "ReadButton")->isDefault());
    }

    void showRequestFormatsTheFields() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->ShowRequest(TVendorRequestData{0xA, 0xBC, -1, "zz", "", -5, "O"});
        QCOMPARE(Edit(form.get(), "ReqEdit")->text(), QString("0A"));
        QCOMPARE(Edit(form.get(), "ValueEdit")->text(), QString("00BC"));
        QCOMPARE(Edit(form.get(), "IndexEdit")->text(), QString("FFFFFFFF"));
        QCOMPARE(Edit(form.get(), "ReadLenEdit")->text(), QString("-5"));
        QCOMPARE(Child<QLabel>(form.get(), "WriteLenLabel")->text(), QString());
        QVERIFY(Button(form.get(), "WriteButton")->isDefault());
        QVERIFY(!Button(form.get(), "ReadButton")->isDefault());
    }

    void typedLettersBecomeCapitals_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        QTest::newRow("request") << "ReqEdit"
                                 << "AB";
        QTest::newRow("write data") << "WriteDataEdit"
                                    << "AB";
        QTest::newRow("read length") << "ReadLenEdit"
                                     << "AB";
        QTest::newRow("description keeps its case") << "DescriptionEdit"
                                                    << "ab";
    }
    void typedLettersBecomeCapitals() {
        QFETCH(QString, field);
        QFETCH(QString, shown);
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        QLineEdit* edit = Edit(form.get(), field.toLatin1().constData());
        edit->clear();
        QTest::keyClicks(edit, "ab");
        QCOMPARE(edit->text(), shown);
    }

    void returnClicksTheDefaultButton() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        TVendorRequestData request;
        request.ReadLen = 2;
        request.LastDir = "I";
        form->ShowRequest(request);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QSignalSpy shown(form.get(), &TIOForm::OutcomeShown);
        QTest::keyClick(Edit(form.get(), "WriteDataEdit"), Qt::Key_Return);
        QVERIFY(shown.wait());
        QCOMPARE(fake.calls(VendorRequests()).size(), size_t{1});
        QVERIFY(fake.calls(VendorRequests()).front().entry == Entry::VendorRead);
    }

    void stayOnTopFollowsTheCheck() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->show();
        QCheckBox* onTop = Child<QCheckBox>(form.get(), "OnTopCheck");
        onTop->click();
        QVERIFY(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->isVisible());
        onTop->click();
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->isVisible());
    }

    void captionAndColourFillTheirPlaces() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->windowTitle(), QString("Vendor Request"));
        auto* bar = Child<QStatusBar>(form.get(), "SuccStatus");
        QVERIFY(!bar->isSizeGripEnabled());
        QVERIFY(Send(form.get(), "WriteButton"));
        const QImage shot = bar->grab().toImage();
        for (int x : {1, shot.width() / 2, shot.width() - 2}) {
            QCOMPARE(shot.pixelColor(x, shot.height() / 2), Lime);
        }
    }

    void fieldsAndCaptionsSitOnTheDesignedGrid() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QList<QPair<const char*, QRect>> fields{
            {"ReqEdit", {8, 16, 33, 25}},         {"ValueEdit", {48, 16, 57, 25}},
            {"IndexEdit", {112, 16, 57, 25}},     {"WriteDataEdit", {208, 16, 457, 25}},
            {"WriteLenLabel", {672, 16, 33, 25}}, {"WriteButton", {712, 16, 73, 25}},
            {"ReadDataEdit", {8, 48, 657, 25}},   {"ReadLenEdit", {672, 48, 33, 25}},
            {"ReadButton", {712, 48, 73, 25}},    {"ReadDataAsStringEdit", {8, 80, 657, 17}}};
        for (const auto& [name, designed] : fields) {
            QCOMPARE(Child<QWidget>(form.get(), name)->geometry(), designed);
        }
        // Each caption centred over its field, whole and clear of the next.
        const QList<QPair<const char*, const char*>> captions{{"RequestLabel", "ReqEdit"},
                                                              {"ValueLabel", "ValueEdit"},
                                                              {"IndexLabel", "IndexEdit"},
                                                              {"WriteDataLabel", "WriteDataEdit"},
                                                              {"LengthLabel", "WriteLenLabel"}};
        int clear = 0;
        for (const auto& [name, field] : captions) {
            auto* caption = Child<QLabel>(form.get(), name);
            const QRect over = Child<QWidget>(form.get(), field)->geometry();
            QCOMPARE(caption->y(), 0);
            QVERIFY2(caption->width() >= caption->sizeHint().width(), name);
            QVERIFY2(caption->x() >= clear, name);
            clear = caption->geometry().right() + 1;
            if (QLatin1String(name) != QLatin1String("WriteDataLabel")) {
                QVERIFY2(qAbs(caption->geometry().center().x() - over.center().x()) <= 1, name);
            }
        }
        // Write Data as designed: from 176 to the end of its field.
        QCOMPARE(Child<QLabel>(form.get(), "WriteDataLabel")->geometry(),
                 QRect(176, 0, 489, Child<QLabel>(form.get(), "WriteDataLabel")->height()));
        QCOMPARE(Child<QLabel>(form.get(), "RequestLabel")->x(), 0);

        const int length = Child<QLabel>(form.get(), "LengthLabel")->x();
        form->resize(993, 153);
        QTRY_COMPARE(Child<QLabel>(form.get(), "LengthLabel")->x(), length + 200);
        QCOMPARE(Child<QLabel>(form.get(), "WriteDataLabel")->geometry().right(), 864);
        QCOMPARE(Child<QLabel>(form.get(), "RequestLabel")->x(), 0);
    }

    void stretchesAsAnchored() {
        RecordingLibrary fake;
        FormPtr form = MakeForm(fake.entries(), 0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->size(), QSize(793, 153));
        QVERIFY(QFontInfo(Edit(form.get(), "ReadDataAsStringEdit")->font()).fixedPitch());
        const QRect req = Edit(form.get(), "ReqEdit")->geometry();
        const QRect data = Edit(form.get(), "WriteDataEdit")->geometry();
        const QRect write = Button(form.get(), "WriteButton")->geometry();
        const QRect description = Edit(form.get(), "DescriptionEdit")->geometry();

        form->resize(993, 153);
        QTRY_COMPARE(Edit(form.get(), "WriteDataEdit")->width(), data.width() + 200);
        QCOMPARE(Edit(form.get(), "ReqEdit")->geometry(), req);
        QCOMPARE(Button(form.get(), "WriteButton")->geometry(), write.translated(200, 0));
        QCOMPARE(Edit(form.get(), "DescriptionEdit")->width(), description.width() + 200);
        QCOMPARE(Child<QStatusBar>(form.get(), "SuccStatus")->width(), 993);
    }

private:
    // A window whose requests go to a worker over entries; the worker outlives it.
    FormPtr MakeForm(const KelvorEntries& entries, int device) {
        return FormPtr(new TIOForm(Worker(entries), [device] { return device; }));
    }
    quorvel::TDeviceWorker& Worker(const KelvorEntries& entries) {
        return *workers_.emplace_back(std::make_unique<quorvel::TDeviceWorker>(entries));
    }

    std::deque<std::unique_ptr<quorvel::TDeviceWorker>> workers_;
    std::unique_ptr<quorvel::TKelvorLibrary> sim_;
    std::optional<iotest::PrivateSettings> settings_;
    std::optional<iotest::PrivateSimBus> bus_;
};

QTEST_MAIN(IOFormTest)
#include "IOFormTest.moc"
