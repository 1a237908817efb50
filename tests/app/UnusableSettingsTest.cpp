// The box at start when the settings database cannot be opened.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "GuiTestSupport.h"
#include "SettingsHive.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "UnusableSettings.h"

class UnusableSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    QByteArray previousConfig;

    QString Database() const { return home->filePath("config/quorvel/settings.db"); }

    // Why the settings do not open.
    static std::string OpenFailure() {
        try {
            quorvel::CurrentUserHive();
        } catch (const quorvel::SettingsError& error) {
            return error.what();
        }
        qFatal("the settings opened");
    }

    // What the box said and which buttons it offered; answer names the one pressed.
    struct Shown {
        QString text;
        QString informative;
        QStringList buttons;
    };
    bool Offer(const std::string& why, const QString& answer, Shown& shown) {
        bool fresh = false;
        WhileModal<QMessageBox>([&] { fresh = quorvel::OfferFreshSettings(why); },
                                [&](QMessageBox* box) {
                                    shown.text = box->text();
                                    shown.informative = box->informativeText();
                                    QAbstractButton* pressed = nullptr;
                                    for (QAbstractButton* button : box->buttons()) {
                                        shown.buttons << button->text();
                                        if (button->text() == answer) {
                                            pressed = button;
                                        }
                                    }
                                    if (pressed == nullptr) {
                                        qFatal("no button %s", qPrintable(answer));
                                    }
                                    pressed->click();
                                });
        return fresh;
    }

private slots:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home->filePath("config").toLocal8Bit());
        quorvel::SetCurrentUserHive(nullptr);
    }
    void cleanup() {
        quorvel::SetCurrentUserHive(nullptr);
        qputenv("XDG_CONFIG_HOME", previousConfig);
        home.reset();
    }

    void aDamagedFileIsNamedAndCanBeMovedAside_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("move aside and start fresh") << "&Move Aside and Start Fresh";
        QTest::newRow("quit") << "&Quit";
    }
    void aDamagedFileIsNamedAndCanBeMovedAside() {
        QFETCH(QString, answer);
        QVERIFY(QDir().mkpath(home->filePath("config/quorvel")));
        const QByteArray garbage = QByteArray("this is not a settings database\n").repeated(128);
        QFile database(Database());
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.write(garbage);
        database.close();
        const std::string why = OpenFailure();
        // As a writer that died leaves it: what it had not merged into the database.
        QFile journal(Database() + "-wal");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(garbage);
        journal.close();

        Shown shown;
        const bool fresh = Offer(why, answer, shown);
        QVERIFY2(shown.text.contains(Database()), qPrintable(shown.text));
        QCOMPARE((shown.text + shown.informative).count("cannot be used"), 1);
        QVERIFY2(shown.informative.contains("move " + Database() + " aside"),
                 qPrintable(shown.informative));
        QCOMPARE(shown.buttons, (QStringList{"&Move Aside and Start Fresh", "&Quit"}));

        const QStringList aside =
            QDir(home->filePath("config/quorvel")).entryList({"settings.db.damaged-*"});
        if (answer == "&Quit") {
            QVERIFY(!fresh);
            QCOMPARE(aside, QStringList{});
            QFile kept(Database());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), garbage);
            return;
        }
        QVERIFY(fresh);
        // The old file and its journal are kept aside, together.
        QCOMPARE(aside.size(), 2);
        QVERIFY(aside[1] == aside[0] + "-wal");
        QFile old(home->filePath("config/quorvel/" + aside[0]));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), garbage);
        QVERIFY(!QFile::exists(Database() + "-wal") ||
                QFileInfo(Database() + "-wal").size() != garbage.size());
        // The fresh settings take writes.
        quorvel::SettingsStore store;
        QVERIFY(store.OpenKey(quorvel::BaseKey, true));
        store.WriteString("LastPath", "/fw/a.hex");
        QCOMPARE(store.ReadString("LastPath"), std::string("/fw/a.hex"));
    }

    void aFolderThatCannotBeMadeIsNamed() {
        QFile blocker(home->filePath("config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        Shown shown;
        QVERIFY(!Offer(OpenFailure(), "&Quit", shown));
        QVERIFY2(shown.text.contains(home->filePath("config")), qPrintable(shown.text));
        QVERIFY2(shown.informative.contains("folder can be created"),
                 qPrintable(shown.informative));
        QCOMPARE(shown.buttons, QStringList{"&Quit"});
    }
};

QTEST_MAIN(UnusableSettingsTest)
#include "UnusableSettingsTest.moc"
