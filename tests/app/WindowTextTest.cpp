// The message font and the path ellipsis of the main window's status bar.
#include <QFontMetrics>
#include <QTest>

#include <optional>

#include "MessageFont.h"
#include "PathEllipsis.h"

Q_DECLARE_METATYPE(std::optional<QFont>)

namespace {

QFont PixelFont(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

QFont PointFont(const QString& family, int points) {
    return QFont(family, points);
}

}  // namespace

class WindowTextTest : public QObject {
    Q_OBJECT

private slots:
    void shortenPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        const QString deep =
            "/home/engineer/" + QString("firmware-builds-for-the-lab/").repeated(8) + "demo.hex";
        QTest::newRow("a path that fits stays whole")
            << "/home/engineer/demo.hex" << 480 << "/home/engineer/demo.hex"
            << "/home/engineer/demo.hex";
        QTest::newRow("directories lose their middle, the file name stays")
            << deep << 300 << "/home/eng"
            << "/demo.hex";
        QTest::newRow("a file name too long on its own keeps its start")
            << "/fw/" + QString("x").repeated(300) + ".hex" << 120 << "\u2026/xxx"
            << "\u2026";
        QTest::newRow("a bare file name too long keeps its start")
            << QString("y").repeated(300) << 120 << "yyy"
            << "\u2026";
        QTest::newRow("empty path") << "" << 480 << ""
                                    << "";
        QTest::newRow("no width") << "/home/engineer/demo.hex" << 0 << ""
                                  << "";
        QTest::newRow("negative width") << "/home/engineer/demo.hex" << -5 << ""
                                        << "";
    }
    void shortenPath() {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QFontMetrics metrics(PointFont("DejaVu Sans", 9));
        const QString shortened = quorvel::ShortenPath(metrics, path, width);
        if (start.isEmpty()) {
            QCOMPARE(shortened, QString());
            return;
        }
        QVERIFY2(shortened.startsWith(start) && shortened.endsWith(end), qPrintable(shortened));
        QVERIFY2(metrics.horizontalAdvance(shortened) <= width, qPrintable(shortened));
        QCOMPARE(shortened == path, metrics.horizontalAdvance(path) <= width);
    }

    void applyMessageFont_data() {
        QTest::addColumn<QFont>("current");
        QTest::addColumn<std::optional<QFont>>("message");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        const QFont current = PointFont("DejaVu Sans", 8);
        QTest::newRow("15 px message font is 11 pt")
            << current << std::optional(PixelFont("DejaVu Serif", 15)) << "DejaVu Serif" << 11;
        QTest::newRow("14 px is 10.5 pt, rounded to the even 10")
            << current << std::optional(PixelFont("DejaVu Serif", 14)) << "DejaVu Serif" << 10;
        QTest::newRow("18 px is 13.5 pt, rounded to the even 14")
            << current << std::optional(PixelFont("DejaVu Serif", 18)) << "DejaVu Serif" << 14;
        QTest::newRow("a message font in points keeps its size")
            << current << std::optional(PointFont("DejaVu Serif", 12)) << "DejaVu Serif" << 12;
        QTest::newRow("without a message font: Tahoma at the current size")
            << current << std::optional<QFont>() << "Tahoma" << 8;
        QTest::newRow("without a message font: a pixel size becomes points")
            << PixelFont("DejaVu Sans", 12) << std::optional<QFont>() << "Tahoma" << 12;
    }
    void applyMessageFont() {
        QFETCH(QFont, current);
        QFETCH(std::optional<QFont>, message);
        QFETCH(QString, family);
        QFETCH(int, points);
        QFont font = current;
        quorvel::ApplyMessageFont(font, message);
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSize(), points);
    }
};

QTEST_MAIN(WindowTextTest)
#include "WindowTextTest.moc"
