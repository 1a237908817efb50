// Where vendor request windows open, one after another.
#include <QTest>

#include "WindowCascade.h"

class WindowCascadeTest : public QObject {
    Q_OBJECT

private slots:
    void cascadePosition_data() {
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QList<QPoint>>("taken");
        QTest::addColumn<QPoint>("at");
        const QPoint centre(115, 307);
        QTest::newRow("nothing open: the first place") << centre << QList<QPoint>{} << centre;
        QTest::newRow("past each open one, down and right")
            << centre << QList<QPoint>{centre, centre + QPoint(24, 24)} << centre + QPoint(48, 48);
        QTest::newRow("a place given up is taken again")
            << centre << QList<QPoint>{centre, centre + QPoint(48, 48)} << centre + QPoint(24, 24);
        QTest::newRow("no room on the right: down only")
            << QPoint(220, 100) << QList<QPoint>{QPoint(220, 100)} << QPoint(220, 124);
        QTest::newRow("at the foot: back to the top")
            << QPoint(100, 600) << QList<QPoint>{QPoint(100, 600)} << QPoint(124, 0);
    }
    void cascadePosition() {
        QFETCH(QPoint, first);
        QFETCH(QList<QPoint>, taken);
        QFETCH(QPoint, at);
        QCOMPARE(
            quorvel::CascadePosition(first, QSize(793, 153), taken, QRect(0, 0, 1024, 768), 24),
            at);
    }
};

QTEST_MAIN(WindowCascadeTest)
#include "WindowCascadeTest.moc"
