// The recent-files menu under a real X server with real pointer and keyboard
// input: what the user sees is what acts, and a second click on the button
// never lands on an item.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <memory>

#include "GuiTestSupport.h"
#include "MainUnit.h"
#include "MemoryHive.h"
#include "OpenDialog.h"
#include "RealDisplay.h"
#include "RecentList.h"
#include "SettingsHive.h"
#include "WindowCalls.h"

using quorvel::TMainForm;
using namespace windowtest;

namespace {

const QString DemoFirmware = QStringLiteral(QUORVEL_DEMO_HEX);

QRect GlobalRect(const QWidget& widget) {
    return {widget.mapToGlobal(QPoint(0, 0)), widget.size()};
}

// Counts the mouse buttons let go anywhere in the program.
class Releases : public QObject {
public:
    Releases() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            ++count;
        }
        return false;
    }
};

}  // namespace

class RecentFilesMenuX11Test : public QObject {
    Q_OBJECT

    std::unique_ptr<quorvel::test::RecordingLibrary> fake;
    std::unique_ptr<TMainForm> window;

    QStringList Calls() const { return Shown(fake->calls()); }

    template <typename T>
    T* Find(const char* name) {
        return FindControl<T>(*window, name);
    }
    QToolButton& HistButton() { return *Find<QToolButton>("UploadHistButton"); }
    QMenu& Menu() { return *Find<QMenu>("UploadHistMenu"); }
    // Shown by the server: mapped and drawn, not only open for Qt.
    bool MenuOnScreen() {
        QMenu& menu = Menu();
        return menu.isVisible() && menu.windowHandle() != nullptr &&
               menu.windowHandle()->isExposed();
    }

    void Open(const QPoint* topLeft = nullptr) {
        Plug(*fake, 0x1, {{0, 0x8613}});
        window = std::make_unique<TMainForm>(fake->entries(), NoFeed, std::string());
        if (topLeft != nullptr) {
            window->move(*topLeft);
        }
        QSignalSpy listed(window.get(), &TMainForm::DevicesListed);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(listed.count() > 0 || listed.wait());
        QCOMPARE(window->SelectedDevice(), 0);
        fake->ForgetCalls();
    }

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

    void anEmptyListTakesNoClickAndALaterListShows() {
        Open();
        auto* clear = Find<QPushButton>("ClearButton");
        QSignalSpy cleared(clear, &QPushButton::clicked);
        realinput::Click(GlobalRect(HistButton()).center());
        realinput::Click(GlobalRect(*clear).center());
        QTRY_COMPARE(cleared.count(), 1);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);

        // The menu that pops up with an entry is drawn, and its key picks it.
        quorvel::AddRecentFirmware(DemoFirmware.toStdString());
        realinput::Click(GlobalRect(HistButton()).center());
        QTRY_VERIFY(MenuOnScreen());
        fake->ForgetCalls();
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        realinput::Key(QStringLiteral("0"));
        QVERIFY(reported.wait());
        QCOMPARE(WithoutRecordWrites(Calls()), UploadCalls(0));
    }

    // Return in the file dialog's name field, with its completion list open.
    void aFileTypedIntoTheDialogLeavesTheNextClickAlone() {
        Open();
        QSignalSpy reported(window.get(), &TMainForm::UploadReported);
        QTimer typist;
        int typings = 0;
        int looks = 0;
        // As the user would: type the name again while the field does not hold
        // it (a busy machine's completion list may take keys), and press Return
        // again while the list takes the first. A dialog that never takes the
        // name in a minute is closed, so that the test fails instead of waiting.
        connect(&typist, &QTimer::timeout, [&typings, &looks] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr || ++looks > 300) {
                dialog->reject();
            } else if (name->text() != DemoFirmware) {
                ++typings;
                realinput::Key(QStringLiteral("ctrl+a"));
                realinput::Type(DemoFirmware);
            } else {
                realinput::Key(QStringLiteral("Return"));
            }
        });
        typist.start(200);
        auto* upload = Find<QPushButton>("UploadButton");
        realinput::Click(GlobalRect(*upload).center());
        // The dialog's own loop runs inside this wait, for as long as it is open.
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > 0, 90000);
        QVERIFY(typings > 0);
        QCOMPARE(Find<quorvel::TOpenDialog>("OpenEm")->FileName, DemoFirmware);

        auto* clear = Find<QPushButton>("ClearButton");
        QSignalSpy cleared(clear, &QPushButton::clicked);
        realinput::Click(GlobalRect(*clear).center());
        QTRY_COMPARE(cleared.count(), 1);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }

    void aSecondClickOnTheButtonPicksNothing_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("atTheFoot");  // the window at the screen's bottom edge
        QTest::newRow("a few entries, below the button") << 5 << false;
        QTest::newRow("no room below, above the button") << 10 << true;
        QTest::newRow("36 entries, room on neither side, beside it") << 36 << false;
    }
    void aSecondClickOnTheButtonPicksNothing() {
        QFETCH(int, entries);
        QFETCH(bool, atTheFoot);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint foot(screen.left() + 50, screen.bottom() + 1 - 233);
        Open(atTheFoot ? &foot : nullptr);
        for (int k = 0; k < entries; ++k) {
            quorvel::AddRecentFirmware("/fw/entry-" + std::to_string(k) + ".hex");
        }
        auto* dialog = Find<quorvel::TOpenDialog>("OpenEm");
        const QRect button = GlobalRect(HistButton());

        realinput::Click(button.center());
        QTRY_VERIFY(MenuOnScreen());
        const QRect menu = Menu().geometry();
        QVERIFY2(!menu.intersects(button), qPrintable(QStringLiteral("menu %1,%2 %3x%4")
                                                          .arg(menu.x())
                                                          .arg(menu.y())
                                                          .arg(menu.width())
                                                          .arg(menu.height())));
        QVERIFY(screen.contains(menu));
        QCOMPARE(Menu().actions().size(), entries);

        // The second click closes the menu (or opens it afresh) and picks nothing.
        Releases releases;
        realinput::Click(button.center());
        QTRY_VERIFY(releases.count > 0);
        QCOMPARE(dialog->FileName, QString());
        QVERIFY(Find<QPushButton>("UploadButton")->isEnabled());
        QCOMPARE(WithoutRecordWrites(Calls()).filter("CPUCS"), QStringList{});
        Menu().close();
    }
};

int main(int argc, char** argv) {
    const RealDisplay display;
    QApplication app(argc, argv);
    RecentFilesMenuX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "RecentFilesMenuX11Test.moc"
