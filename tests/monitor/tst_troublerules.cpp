#include "monitor/troublerules.h"

#include "testmain.h"

#include <QtTest>

namespace
{

// Feeds the rules a road written as steps, one per string:
//   "list A B > A"   a search lists A and B and selects A ("list > " lists none)
//   "select B"       the user picks B
//   "ident A"        the identification of A begins
//   "id A ok"        A opened and answered as a board that is pinged
//   "id A unknown"   ... answered with a model that is not pinged
//   "id A nover"     ... opened, no version report
//   "id A closed"    ... could not be opened
//   "id A denied"    ... its device node refused this user
//   "poll A ok|fail|denied"    a ping of the polling cycle and what it brought
//   "update A ok|fail"         the web's "Update" (a ping outside the cycle)
// and returns what was told, one string per event: "lost A FailedPings 3",
// "again A", "denied A".
QStringList run(TroubleRules &rules, const QStringList &steps)
{
    static const char *const troubles[] = {"None",           "FailedPings", "Vanished",
                                           "Unreachable",    "Denied",      "UnknownModel",
                                           "NoVersionReport"};
    QStringList told;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        TroubleRules::Events events;
        if (w[0] == QLatin1String("list")) {
            const int arrow = int(w.indexOf(QStringLiteral(">")));
            events = rules.listed(w.mid(1, arrow - 1), w.value(arrow + 1));
        } else if (w[0] == QLatin1String("select")) {
            rules.select(w[1]);
        } else if (w[0] == QLatin1String("ident")) {
            events = rules.identifying(w[1]);
        } else if (w[0] == QLatin1String("id")) {
            TroubleRules::Identification id;
            id.serial = w[1];
            id.denied = w[2] == QLatin1String("denied");
            id.opened = !id.denied && w[2] != QLatin1String("closed");
            id.versionRead = id.opened && w[2] != QLatin1String("nover");
            id.known = w[2] == QLatin1String("ok");
            id.version = QStringLiteral("1.2X 0123456789A");
            events = rules.identified(id);
        } else {
            TroubleRules::Exchange x;
            x.serial = w[1];
            x.poll = w[0] == QLatin1String("poll");
            x.denied = w[2] == QLatin1String("denied");
            x.opened = !x.denied;
            x.goodReport = w[2] == QLatin1String("ok");
            events = rules.exchanged(x);
        }
        for (const BoardEvent &e : events) {
            if (e.kind == BoardEvent::Lost)
                told << QStringLiteral("lost %1 %2 %3")
                            .arg(e.serial, QLatin1String(troubles[int(e.trouble)]))
                            .arg(e.failedPings);
            else
                told << (e.kind == BoardEvent::Denied ? "denied " : "again ") + e.serial;
        }
    }
    return told;
}

} // namespace

// When a trouble begins and ends, as a table of roads: no threads, no board.
class TestTroubleRules : public QObject
{
    Q_OBJECT

private slots:
    void roads_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<int>("trouble"); // after the last step
        QTest::addColumn<int>("streak");

        const QStringList start{"list A B > A", "ident A", "id A ok", "poll A ok"};
        const auto none = int(BoardTrouble::None);
        QTest::newRow("answering") << start << QStringList() << none << 0;
        QTest::newRow("two failed pings are no trouble")
            << start + QStringList{"poll A fail", "poll A fail"} << QStringList() << none << 2;
        QTest::newRow("the third is")
            << start + QStringList{"poll A fail", "poll A fail", "poll A fail", "poll A fail"}
            << QStringList{"lost A FailedPings 3"} << int(BoardTrouble::FailedPings) << 4;
        QTest::newRow("a good answer between failures starts the count again")
            << start + QStringList{"poll A fail", "poll A fail", "poll A ok", "poll A fail",
                                   "poll A fail"}
            << QStringList() << none << 2;
        QTest::newRow("an answer ends it")
            << start + QStringList{"poll A fail", "poll A fail", "poll A fail", "poll A ok"}
            << QStringList{"lost A FailedPings 3", "again A"} << none << 0;
        // The web's "Update" is no ping of the cycle: its failure does not
        // count, its answer ends the trouble and the streak together, so
        // one more failed ping does not tell "not answering" again.
        QTest::newRow("a failed Update does not count")
            << start + QStringList{"poll A fail", "update A fail", "update A fail", "poll A fail"}
            << QStringList() << none << 2;
        QTest::newRow("a good Update ends trouble and streak")
            << start + QStringList{"poll A fail", "poll A fail", "poll A fail", "update A ok",
                                   "poll A fail"}
            << QStringList{"lost A FailedPings 3", "again A"} << none << 1;
        QTest::newRow("unplugged, plugged in again")
            << start + QStringList{"list B > B", "list A B > A", "ident A", "id A ok", "poll A ok"}
            << QStringList{"lost A Vanished 0", "again A"} << none << 0;
        QTest::newRow("unplugged: the trouble stays while nothing is listed")
            << start + QStringList{"list > "} << QStringList{"lost A Vanished 0"}
            << int(BoardTrouble::Vanished) << 0;
        QTest::newRow("unplugged, another board answers")
            << start + QStringList{"list > ", "list B > B", "ident B", "id B ok", "poll B ok"}
            << QStringList{"lost A Vanished 0", "again B"} << none << 0;
        // A board that is not selected is no trouble of the watched one.
        QTest::newRow("another board's failures")
            << start + QStringList{"poll B fail", "poll B fail", "poll B fail", "poll B denied"}
            << QStringList() << none << 0;
        QTest::newRow("cannot be opened, then opens")
            << QStringList{"list A > A",  "ident A", "id A closed", "ident A",
                           "id A closed", "ident A", "id A ok",     "poll A ok"}
            << QStringList{"lost A Unreachable 0", "again A"} << none << 0;
        // Listed and opened but not pinged: an answer to the web's Update
        // does not end it; only a board that is pinged answers again.
        QTest::newRow("unknown model")
            << QStringList{"list A > A",  "ident A", "id A unknown",
                           "update A ok", "ident A", "id A unknown"}
            << QStringList{"lost A UnknownModel 0"} << int(BoardTrouble::UnknownModel) << 0;
        QTest::newRow("unknown model, then a known one")
            << QStringList{"list A > A", "ident A", "id A unknown",
                           "ident A",    "id A ok", "poll A ok"}
            << QStringList{"lost A UnknownModel 0", "again A"} << none << 0;
        QTest::newRow("no version report")
            << QStringList{"list A > A", "ident A", "id A nover", "update A ok"}
            << QStringList{"lost A NoVersionReport 0"} << int(BoardTrouble::NoVersionReport) << 0;
        QTest::newRow("not answering, then found not pinged")
            << start + QStringList{"poll A fail", "poll A fail", "poll A fail", "ident A",
                                   "id A unknown"}
            << QStringList{"lost A FailedPings 3"} << int(BoardTrouble::UnknownModel) << 3;
        // Told once per streak, however often the search retries it.
        QTest::newRow("no permission, retried, then fixed")
            << QStringList{"list A > A",  "ident A", "id A denied", "ident A",
                           "id A denied", "ident A", "id A ok",     "poll A ok"}
            << QStringList{"denied A", "again A"} << none << 0;
        QTest::newRow("no permission while pinged, then the failures")
            << start +
                   QStringList{"poll A denied", "poll A denied", "poll A denied", "poll A denied"}
            << QStringList{"denied A"} << int(BoardTrouble::Denied) << 4;
        QTest::newRow("no permission, then unplugged: gone")
            << QStringList{"list A > A", "ident A", "id A denied", "list > "}
            << QStringList{"denied A"} << int(BoardTrouble::Vanished) << 0;
        QTest::newRow("unplugged, back without permission")
            << start + QStringList{"list > ", "list A > A", "ident A", "id A denied"}
            << QStringList{"lost A Vanished 0", "denied A"} << int(BoardTrouble::Denied) << 0;
        // The same board selected again keeps its streak; another starts anew.
        QTest::newRow("the same board again keeps its streak")
            << start +
                   QStringList{"poll A fail", "poll A fail", "ident A", "id A ok", "poll A fail"}
            << QStringList{"lost A FailedPings 3"} << int(BoardTrouble::FailedPings) << 3;
        QTest::newRow("another board starts a new streak")
            << start + QStringList{"poll A fail", "poll A fail", "select B",
                                   "ident B",     "id B ok",     "poll B fail"}
            << QStringList() << none << 1;
    }
    void roads()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);
        QFETCH(int, trouble);
        QFETCH(int, streak);
        TroubleRules rules;
        QCOMPARE(run(rules, steps), told);
        QCOMPARE(int(rules.trouble()), trouble);
        QCOMPARE(rules.failedInRow(), streak);
        QCOMPARE(rules.inTrouble(), trouble != int(BoardTrouble::None));
    }

    // The trouble names the board it was told for, printable, also after
    // the list has emptied.
    void troubleSerialIsPrintable()
    {
        TroubleRules rules;
        const QString raw = QStringLiteral("SN\x01X");
        run(rules,
            {"list " + raw + " > " + raw, "ident " + raw, "id " + raw + " ok",
             "poll " + raw + " fail", "poll " + raw + " fail", "poll " + raw + " fail", "list > "});
        QVERIFY(rules.inTrouble());
        QVERIFY(!rules.troubleSerial().isEmpty());
        QVERIFY(!rules.troubleSerial().contains(QChar(1)));
    }
};

VARNAK_TEST_MAIN(TestTroubleRules)
#include "tst_troublerules.moc"
