#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

#include "DeviceWorker.h"
#include "Errors.h"
#include "HistoryMenus.h"
#include "IOTestSupport.h"
#include "IOUnit.h"
#include "RecentList.h"
#include "RecordingLibrary.h"

using iotest::ErrorBoxesDuring;
using quorvel::TIOForm;
using quorvel::TVendorRequestData;
using quorvel::TVendorRequestDatas;

namespace {

// The main window's history menu as designed: a separator and "&One Of Each".
std::unique_ptr<QMenu> DesignedHistoryMenu(QWidget* window) {
    auto menu = std::make_unique<QMenu>(window);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&One Of Each"));
    return menu;
}

QStringList Captions(const QMenu& menu) {
    QStringList captions;
    for (const QAction* item : menu.actions()) {
        captions << (item->isSeparator() ? QStringLiteral("----") : item->text());
    }
    return captions;
}

TVendorRequestData ReadRequest(int request, const std::string& description) {
    return TVendorRequestData{request, 0, 0, "", description, 8, "I"};
}

TVendorRequestDatas Requests(int n) {
    TVendorRequestDatas entries;
    for (int k = 0; k < n; ++k) {
        entries.push_back(ReadRequest(k, "R" + std::to_string(k)));
    }
    return entries;
}

}  // namespace

class HistoryMenusTest : public QObject {
    Q_OBJECT

private slots:
    void init() { settings_.emplace(); }
    void cleanup() {
        qDeleteAll(opened_);
        opened_.clear();
        settings_.reset();
    }

    void historyMenuGrowsPerStoredSlot() {
        QWidget window;
        auto menu = DesignedHistoryMenu(&window);
        int count = 0;
        TVendorRequestDatas entries;
        const auto click = [](QAction*) {};

        quorvel::AddToHistory(ReadRequest(0xBC, "Id"));
        QVERIFY(quorvel::LoadHistory(entries));
        quorvel::ShowHistoryEntries(*menu, count, entries, click);
        QCOMPARE(count, 1);
        QCOMPARE(Captions(*menu),
                 (QStringList{"[&0] Id Read [BC 0000 0000] 8 byte(s)", "----", "&One Of Each"}));
        QAction* first = menu->actions().at(0);

        quorvel::AddToHistory(TVendorRequestData{0xA0, 0xE600, 0, "01", "Hold", 0, "O"});
        QVERIFY(quorvel::LoadHistory(entries));
        quorvel::ShowHistoryEntries(*menu, count, entries, click);
        QCOMPARE(count, 2);
        QCOMPARE(Captions(*menu), (QStringList{"[&0] Id Read [BC 0000 0000] 8 byte(s)",
                                               "[&1] Hold Write [A0 E600 0000] = 1 byte(s): 01",
                                               "----", "&One Of Each"}));
        QCOMPARE(menu->actions().at(0), first);
        QCOMPARE(menu->actions().at(1)->data().toInt(), 1);
    }

    void historyMenuShrinksFromTheLast() {
        QWidget window;
        auto menu = DesignedHistoryMenu(&window);
        int count = 0;
        quorvel::ShowHistoryEntries(*menu, count, Requests(3), [](QAction*) {});
        QPointer<QAction> kept = menu->actions().at(0);
        QPointer<QAction> dropped = menu->actions().at(2);

        quorvel::ShowHistoryEntries(*menu, count, Requests(1), [](QAction*) {});
        QCOMPARE(count, 1);
        QCOMPARE(Captions(*menu),
                 (QStringList{"[&0] R0 Read [00 0000 0000] 8 byte(s)", "----", "&One Of Each"}));
        QCOMPARE(menu->actions().at(0), kept.data());
        QVERIFY(dropped.isNull());

        quorvel::ShowHistoryEntries(*menu, count, {}, [](QAction*) {});
        QCOMPARE(count, 0);
        QCOMPARE(Captions(*menu), (QStringList{"----", "&One Of Each"}));
    }

    void eleventhItemIsNumberedA() {
        QWidget window;
        auto menu = DesignedHistoryMenu(&window);
        int count = 0;
        quorvel::ShowHistoryEntries(*menu, count, Requests(11), [](QAction*) {});
        QVERIFY(menu->actions().at(9)->text().startsWith("[&9] "));
        QVERIFY(menu->actions().at(10)->text().startsWith("[&A] "));
        QCOMPARE(menu->actions().at(10)->data().toInt(), 10);
    }

    void badStoredWriteDataRaisesAfterTheCount() {
        QWidget window;
        auto menu = DesignedHistoryMenu(&window);
        int count = 0;
        TVendorRequestDatas entries = Requests(2);
        entries.push_back(TVendorRequestData{0xA0, 0, 0, "0x10", "", 0, ""});
        QVERIFY_THROWS_EXCEPTION(
            quorvel::ConvertError,
            quorvel::ShowHistoryEntries(*menu, count, entries, [](QAction*) {}));
        QCOMPARE(count, 3);
        QCOMPARE(menu->actions().size(), 5);
        QCOMPARE(menu->actions().at(4)->text(), QString("&One Of Each"));
    }

    void historyItemOpensItsEntry() {
        QWidget window;
        auto menu = DesignedHistoryMenu(&window);
        int count = 0;
        const TVendorRequestDatas entries = Requests(3);
        quorvel::ShowHistoryEntries(*menu, count, entries, [&](QAction* item) {
            const TVendorRequestData* entry = quorvel::HistoryEntryOf(*item, entries);
            QVERIFY(entry != nullptr);
            quorvel::OpenRequestWindow(Factory(), *entry);
        });
        menu->actions().at(2)->trigger();
        QCOMPARE(opened_.size(), 1);
        QVERIFY(opened_.front()->isVisible());
        QCOMPARE(opened_.front()->CollectRequest(), entries[2]);

        QAction stray;
        stray.setData(3);
        QVERIFY(quorvel::HistoryEntryOf(stray, entries) == nullptr);
    }

    void oneOfEachOpensAWindowPerEntry() {
        const TVendorRequestDatas entries = Requests(3);
        quorvel::OpenEachRequestWindow(Factory(), entries);
        QCOMPARE(opened_.size(), 3);
        for (int k = 0; k < 3; ++k) {
            QVERIFY(opened_[k]->isVisible());
            QCOMPARE(opened_[k]->CollectRequest(), entries[static_cast<size_t>(k)]);
        }
        quorvel::OpenEachRequestWindow(Factory(), {});
        QCOMPARE(opened_.size(), 3);
    }

    void recentFilesForTheMenu_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("nothing stored, a file chosen")
            << QStringList() << "/fw/blink.hex" << QStringList{"[&0] /fw/blink.hex"};
        QTest::newRow("nothing stored or chosen") << QStringList() << "" << QStringList();
        QTest::newRow("stored list wins over the chosen file")
            << QStringList{"/fw/a.hex", "/fw/b.hex"} << "/fw/c.hex"
            << QStringList{"[&0] /fw/b.hex", "[&1] /fw/a.hex"};
    }
    void recentFilesForTheMenu() {
        QFETCH(QStringList, stored);
        QFETCH(QString, chosen);
        QFETCH(QStringList, captions);
        for (const QString& path : stored) {
            quorvel::AddRecentFirmware(path.toStdString());
        }
        QMenu menu;
        quorvel::ShowRecentFiles(menu, quorvel::RecentFilesForMenu(chosen), [](QAction*) {});
        QCOMPARE(Captions(menu), captions);
    }

    void recentFilesMenuFollowsTheList() {
        QMenu menu;
        std::vector<QString> paths;
        for (int k = 0; k < 12; ++k) {
            paths.push_back(QString("/fw/%1.hex").arg(k));
        }
        quorvel::ShowRecentFiles(menu, paths, [](QAction*) {});
        QCOMPARE(menu.actions().size(), 12);
        QCOMPARE(menu.actions().at(11)->text(), QString("[&B] /fw/11.hex"));
        QPointer<QAction> kept = menu.actions().at(1);
        QPointer<QAction> dropped = menu.actions().at(2);

        quorvel::ShowRecentFiles(menu, {"/fw/x.hex", "/fw/y.hex"}, [](QAction*) {});
        QCOMPARE(Captions(menu), (QStringList{"[&0] /fw/x.hex", "[&1] /fw/y.hex"}));
        QCOMPARE(menu.actions().at(1), kept.data());
        QVERIFY(dropped.isNull());
    }

    void pathWithBlanksIsTakenWhole() {
        const QString path = "/home/me/my firmware/blink v2.hex";
        QMenu menu;
        QString clicked;
        quorvel::ShowRecentFiles(
            menu, {path}, [&](QAction* item) { clicked = quorvel::PathFromCaption(item->text()); });
        menu.actions().at(0)->trigger();
        QCOMPARE(clicked, path);
    }

    void failingClickGoesToTheErrorBox() {
        QWidget window;
        QMenu menu(&window);
        quorvel::ShowRecentFiles(menu, {"/fw/a.hex"}, [](QAction*) {
            throw quorvel::Error("the recent list is not readable");
        });
        const QStringList boxes = ErrorBoxesDuring([&] { menu.actions().at(0)->trigger(); });
        QCOMPARE(boxes, QStringList{"the recent list is not readable"});
    }

    void menuPositionNeverCoversTheButton_data() {
        QTest::addColumn<QRect>("button");
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("room below") << QRect(40, 400, 24, 25) << QSize(200, 300) << QPoint(40, 425);
        QTest::newRow("just room below")
            << QRect(40, 400, 24, 25) << QSize(200, 343) << QPoint(40, 425);
        QTest::newRow("room above only")
            << QRect(40, 700, 24, 25) << QSize(200, 300) << QPoint(40, 400);
        QTest::newRow("neither: beside, as low as the button")
            << QRect(40, 100, 24, 25) << QSize(200, 700) << QPoint(64, 68);
        QTest::newRow("neither, no room on the right: on the left")
            << QRect(900, 300, 24, 25) << QSize(200, 700) << QPoint(700, 68);
    }
    void menuPositionNeverCoversTheButton() {
        QFETCH(QRect, button);
        QFETCH(QSize, menu);
        QFETCH(QPoint, at);
        const QRect screen(0, 0, 1024, 768);
        const QPoint position = quorvel::MenuPosition(button, menu, screen);
        QCOMPARE(position, at);
        QVERIFY(!QRect(position, menu).intersects(button));
        QVERIFY(screen.contains(QRect(position, menu)));
    }

    void popsUpBelowTheButton() {
        QWidget window;
        window.resize(300, 200);
        auto* button = new QPushButton("V", &window);
        button->setGeometry(40, 60, 24, 25);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu menu(&window);
        menu.addAction("[&0] /fw/a.hex");
        quorvel::PopUpBelow(menu, *button);
        QTRY_VERIFY(menu.isVisible());
        QCOMPARE(menu.pos(), button->mapToGlobal(QPoint(0, button->height())));
        menu.close();
    }

private:
    quorvel::IOFormFactory Factory() {
        return [this] {
            auto* form = new TIOForm(worker_, [] { return -1; });
            opened_.push_back(form);
            return form;
        };
    }

    std::optional<iotest::PrivateSettings> settings_;
    quorvel::test::RecordingLibrary fake_;
    quorvel::TDeviceWorker worker_{fake_.entries()};
    QList<TIOForm*> opened_;
};

QTEST_MAIN(HistoryMenusTest)
#include "HistoryMenusTest.moc"
