// The indicator's icon: one icon whose picture is switched in place. Every
// copy shows the picture switched last, an index out of range shows the
// first, and a switch to the picture shown already says nothing changed.
#include "desktop/switchedicon.h"
#include "testmain.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

namespace
{

QIcon plain(Qt::GlobalColor colour)
{
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

QImage shown(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestSwitchedIcon : public QObject
{
    Q_OBJECT

private slots:
    void switches_data()
    {
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<bool>>("changed");
        QTest::addColumn<int>("last");
        QTest::newRow("each once") << QList<int>{1, 2, 0} << QList<bool>{true, true, true} << 0;
        QTest::newRow("same twice") << QList<int>{2, 2} << QList<bool>{true, false} << 2;
        QTest::newRow("first again") << QList<int>{0} << QList<bool>{false} << 0;
        QTest::newRow("past the end") << QList<int>{1, 3} << QList<bool>{true, true} << 0;
        QTest::newRow("negative") << QList<int>{2, -1} << QList<bool>{true, true} << 0;
    }
    void switches()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(QList<bool>, changed);
        QFETCH(int, last);
        const std::vector<QIcon> pictures{plain(Qt::black), plain(Qt::green), plain(Qt::red)};
        SwitchedIcon icon(pictures);
        const QIcon given = icon.icon(); // what a button holds: a copy
        QVERIFY(!given.isNull());
        for (int i = 0; i < indexes.size(); ++i)
            QCOMPARE(icon.show(indexes[i]), changed[i]);
        QCOMPARE(icon.shown(), last);
        QCOMPARE(shown(given), shown(pictures[size_t(last)]));
        QCOMPARE(shown(icon.icon()), shown(pictures[size_t(last)]));
        // A copy detached from the one given keeps following.
        QIcon detached = given;
        detached.detach();
        icon.show(last == 1 ? 2 : 1);
        QCOMPARE(shown(detached), shown(pictures[size_t(icon.shown())]));
    }
};

VARNAK_TEST_MAIN(TestSwitchedIcon)
#include "tst_switchedicon.moc"
