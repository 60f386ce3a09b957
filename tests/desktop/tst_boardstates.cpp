// A board in trouble as every face shows it, with a real tray host (see
// with_tray.sh): the simulated board walks from answering to not answering,
// unplugged, plugged in again and replaced by another board; at each step
// the window's status line, the tray's icon, tooltip and messages, the
// status page and the metrics must agree. Also a board whose device node
// may not be opened, and boards that open but are not pinged.
#include "http/qmuhttpserver.h"
#include "monitorfixture.h"
#include "testmain.h"
#include "tests/support/peer.h"
#include "trayfixture.h"

#include <QRegularExpression>

using hidsim::Device;
using namespace traytest;

namespace
{

const QString kFirst = QStringLiteral("SN-FIRST");
const QString kSecond = QStringLiteral("SN-SECOND");

// The tray's pictures, by the resource paths the program installs.
const QString kAnsweringIcon = QStringLiteral(":/images/varnak.png");
const QString kNotAnsweringIcon = QStringLiteral(":/images/varnak_silent.png");
const QString kNoBoardIcon = QStringLiteral(":/images/varnak_none.png");

// Steps of the walk, in order; each row of the table below walks up to its step.
enum Step { Answering, NotAnswering, Unplugged, Replugged, AnotherBoard };

Device first()
{
    return Device::torva(QStringLiteral("first"), kFirst)
        .setStatus(hidsim::temperatureStatus(1, 0, 31.2));
}

Device second()
{
    return Device::selk(QStringLiteral("second"), kSecond)
        .setStatus(hidsim::statusReport(0, 1, 2, 1));
}

} // namespace

class TestBoardStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);
    }

    void init()
    {
        fx.reset();
        QSettings settings;
        settings.setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/"));
        settings.setValue(QStringLiteral("HTTP/Run"), true);
        settings.setValue(QStringLiteral("HTTP/Port"), varnak::test::freePort());
    }
    void cleanup() { closeBalloons(); }

    // "%T" in a label stands for the time of the last good answer.
    void walk_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("metrics");
        QTest::addColumn<QStringList>("api");

        QTest::newRow("answering")
            << int(Answering) << QStringLiteral("CH1: open, CH2: closed\nTEMP: 31.2℃")
            << kAnsweringIcon << QStringLiteral("varnak\nTorva SN-FIRST: answering")
            << QStringList() << QStringList{"USB Watchdog SN-FIRST", "<td>31.2&deg;C</td>"}
            << QStringList{"varnak_board_info{serial=\"SN-FIRST\",", "varnak_pings_total 2",
                           "varnak_ping_failures_total 0"}
            << QStringList{"\"answering\": true,", "\"serial\": \"SN-FIRST\",",
                           "\"failed_pings_in_row\": 0,", "\"temperature_celsius\": 31.2,"};
        QTest::newRow("not answering")
            << int(NotAnswering) << QStringLiteral("Not answering since %T") << kNotAnsweringIcon
            << QStringLiteral("varnak\nWatchdog SN-FIRST: not answering since %T")
            << QStringList{"Watchdog not answering|The watchdog SN-FIRST did not answer 3 pings "
                           "in a row."}
            << QStringList{"USB Watchdog SN-FIRST", "Watchdog not answering since ",
                           "(failed pings in a row: 3)</div>"}
            << QStringList{"varnak_board_info{serial=\"SN-FIRST\",", "varnak_pings_total 5",
                           "varnak_ping_failures_total 3"}
            << QStringList{"\"answering\": false,", "\"serial\": \"SN-FIRST\",",
                           "\"failed_pings_in_row\": 3,"};
        // Told once already: the search that drops the board says nothing more.
        QTest::newRow("unplugged")
            << int(Unplugged) << QStringLiteral("No watchdog found\nNot answering since %T")
            << kNoBoardIcon << QStringLiteral("varnak\nNo watchdog found") << QStringList()
            << QStringList() << QStringList{"varnak_board_info{serial=\"\","}
            << QStringList{"\"answering\": false,", "\"serial\": null,"};
        QTest::newRow("replugged")
            << int(Replugged) << QStringLiteral("CH1: open, CH2: closed\nTEMP: 31.2℃")
            << kAnsweringIcon << QStringLiteral("varnak\nTorva SN-FIRST: answering")
            << QStringList{"Watchdog answers again|The watchdog SN-FIRST answers again."}
            << QStringList{"USB Watchdog SN-FIRST"}
            << QStringList{"varnak_board_info{serial=\"SN-FIRST\","}
            << QStringList{"\"answering\": true,", "\"serial\": \"SN-FIRST\",",
                           "\"failed_pings_in_row\": 0,"};
        // The first board vanishes between two pings and another one is found.
        QTest::newRow("another board")
            << int(AnotherBoard) << QStringLiteral("CH1: closed, CH2: open\nCH3: 1")
            << kAnsweringIcon << QStringLiteral("varnak\nSelk SN-SECOND: answering")
            << QStringList{"Watchdog not answering|The watchdog SN-FIRST is no longer connected.",
                           "Watchdog answers again|The watchdog SN-SECOND answers again."}
            << QStringList{"USB Watchdog SN-SECOND"}
            << QStringList{"varnak_board_info{serial=\"SN-SECOND\",model=\"Selk\","}
            << QStringList{"\"answering\": true,", "\"serial\": \"SN-SECOND\",",
                           "\"model\": \"Selk\","};
    }

    void walk()
    {
        QFETCH(int, step);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QString, tooltip);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, page);
        QFETCH(QStringList, metrics);
        QFETCH(QStringList, api);

        fx.sim.plug(first());
        Varnak w;
        BoardMonitor &m = *w.monitor();
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        // Only the test's own pings reach the board; the search that drops
        // or finds a board runs at once.
        m.setRescanInterval(100);

        QTime answeredAt;
        std::unique_ptr<BalloonRecorder> told;
        for (int s = Answering; s <= step; ++s) {
            if (s == step) {
                closeBalloons();
                told = std::make_unique<BalloonRecorder>();
            }
            switch (Step(s)) {
            case Answering:
                QCOMPARE(MonitorFixture::ping(w), 1);
                answeredAt = QTime::currentTime();
                break;
            case NotAnswering: {
                // Still listed, but no status report comes back.
                Device mute = first();
                mute.faults.featureResult[hidsim::kStatusReportId] = -1;
                fx.sim.plug(mute);
                for (int i = 0; i < 3; ++i)
                    QCOMPARE(MonitorFixture::ping(w), 0);
                break;
            }
            case Unplugged:
                fx.sim.unplugAll();
                QCOMPARE(MonitorFixture::ping(w), 0);
                QTRY_VERIFY(m.boards().isEmpty());
                break;
            case Replugged:
                fx.sim.plug(first());
                QTRY_VERIFY(m.boards() == QStringList{kFirst} && m.isIdentified());
                QCOMPARE(MonitorFixture::ping(w), 1);
                answeredAt = QTime::currentTime();
                break;
            case AnotherBoard:
                fx.sim.unplugAll();
                fx.sim.plug(second());
                QCOMPARE(MonitorFixture::ping(w), 0);
                QTRY_VERIFY(m.selectedSerial() == kSecond && m.isIdentified());
                QCOMPARE(MonitorFixture::ping(w), 1);
                answeredAt = QTime::currentTime();
                break;
            }
        }

        // The status line; "%T" is a time of day within a second of the last answer.
        const QString shown = MonitorFixture::status(w)->text();
        checkTimed(shown, label, answeredAt);
        // In its alarm colours exactly while the board is in trouble.
        QCOMPARE(MonitorFixture::status(w)->styleSheet().contains(QLatin1String("color")),
                 step == NotAnswering || step == Unplugged);
        QTRY_VERIFY2(trayShows(w, icon), qPrintable(icon));
        checkTimed(trayOf(w)->toolTip(), tooltip, answeredAt);
        QTest::qWait(100);
        QCOMPARE(told->texts, messages);

        // The web answers: each column lists texts its answer holds (a
        // metrics text starts a line).
        expectIn(w, "/", page);
        if (step == Unplugged)
            QVERIFY(!get(w, "/").contains(kFirst));
        QStringList lines;
        for (const QString &text : metrics)
            lines << QLatin1Char('\n') + text;
        expectIn(w, "/metrics", lines);
        expectIn(w, "/api/v1/status", api);
        // The page warns exactly while the board is in trouble.
        QCOMPARE(get(w, "/").contains(QLatin1String("role=\"alert\"")), step == NotAnswering);
    }

    // A board that is listed but whose node refuses this user: said in the
    // window and once in the tray and the journal however often the search
    // retries it; once the rules are fixed it answers again; a new refusal
    // is a new streak.
    void noPermission()
    {
        Device denied = first();
        denied.faults.openDenied = true;
        fx.sim.plug(denied);
        Varnak w;
        BoardMonitor &m = *w.monitor();
        BalloonRecorder told;
        startRetrying(w);

        QCOMPARE(m.boards(), QStringList{kFirst});
        QCOMPARE(MonitorFixture::status(w)->text(),
                 QStringLiteral("No permission to open the watchdog:\nsee \"Device permissions\" "
                                "in the README"));
        QVERIFY(trayShows(w, kNotAnsweringIcon));
        QCOMPARE(trayOf(w)->toolTip(),
                 QStringLiteral("varnak\nWatchdog SN-FIRST: no permission to open it"));
        QVERIFY2(told.texts.size() == 1, qPrintable(told.texts.join(QLatin1String(" // "))));
        QCOMPARE(told.texts, QStringList{"No permission for the watchdog|The watchdog SN-FIRST "
                                         "cannot be opened: no permission on its device node. "
                                         "See \"Device permissions\" in the README."});
        const QString line =
            "No permission to open watchdog SN-FIRST: see \"Device permissions\" in the README";
        QCOMPARE(fx.journalLines().count(line), 1);

        fx.sim.plug(first());
        QTRY_VERIFY(m.isIdentified());
        QCOMPARE(MonitorFixture::ping(w), 1);
        QCOMPARE(MonitorFixture::status(w)->text(),
                 QStringLiteral("CH1: open, CH2: closed\nTEMP: 31.2℃"));
        QTRY_VERIFY(trayShows(w, kAnsweringIcon));
        QCOMPARE(told.texts.value(1),
                 QStringLiteral("Watchdog answers again|The watchdog SN-FIRST answers again."));

        fx.sim.plug(denied);
        QCOMPARE(MonitorFixture::ping(w), 0);
        QTRY_COMPARE(fx.journalLines().count(line), 2);
        QTRY_COMPARE(MonitorFixture::status(w)->text().left(14), QStringLiteral("No permission "));
    }

    // A board that opens but is never pinged (a model this program does not
    // know, or no answer to its version report) is shown as answering
    // nowhere: every face says it is not pinged, the tray and the journal
    // once; a known board in its place answers again.
    void notPinged_data()
    {
        QTest::addColumn<QByteArray>("version"); // empty: no version report
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("page");
        QTest::newRow("unknown model")
            << QByteArray("3.0X 0123456789A") << "Not pinged: the model of this watchdog is unknown"
            << "varnak\nWatchdog SN-FIRST: not pinged (unknown model)"
            << "Watchdog not pinged|The watchdog SN-FIRST reports a model this version of varnak "
               "does not know (version 3.0X 0123456789A): it is not pinged."
            << "Watchdog SN-FIRST is not pinged: its model is unknown (version 3.0X 0123456789A)"
            << "Watchdog not pinged: unknown model";
        QTest::newRow("no version report")
            << QByteArray() << "Not pinged: the watchdog does not answer its version report"
            << "varnak\nWatchdog SN-FIRST: not pinged (no answer to its version report)"
            << "Watchdog not pinged|The watchdog SN-FIRST does not answer its version report: it "
               "is not pinged."
            << "Watchdog SN-FIRST is not pinged: it does not answer its version report"
            << "Watchdog not pinged: no answer to its version report";
    }
    void notPinged()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(QString, message);
        QFETCH(QString, journal);
        QFETCH(QString, page);
        Device odd = first();
        if (version.isEmpty())
            odd.faults.featureResult[hidsim::kVerReportId] = -1;
        else
            odd.setVer(version);
        fx.sim.plug(odd);
        Varnak w;
        BoardMonitor &m = *w.monitor();
        BalloonRecorder told;
        startRetrying(w);

        QCOMPARE(fx.writes().filter(QStringLiteral("01 01")), QStringList()); // never pinged
        QCOMPARE(MonitorFixture::status(w)->text(), label);
        QVERIFY(MonitorFixture::status(w)->styleSheet().contains(QLatin1String("color")));
        QVERIFY(trayShows(w, kNotAnsweringIcon));
        QCOMPARE(trayOf(w)->toolTip(), tooltip);
        QCOMPARE(told.texts, QStringList{message});
        QCOMPARE(fx.journalLines().count(journal), 1);
        expectIn(w, "/", {"<div class=\"alert\" role=\"alert\">" + page});
        expectIn(w, "/api/v1/status", {"\"answering\": false,", "\"serial\": \"SN-FIRST\","});

        fx.sim.plug(first());
        QTRY_VERIFY(m.isIdentified());
        QTRY_COMPARE(MonitorFixture::status(w)->text(),
                     QStringLiteral("CH1: open, CH2: closed\nTEMP: 31.2℃"));
        QTRY_VERIFY(trayShows(w, kAnsweringIcon));
        QTRY_COMPARE(told.texts.value(1),
                     QStringLiteral("Watchdog answers again|The watchdog SN-FIRST answers again."));
        expectIn(w, "/api/v1/status", {"\"answering\": true,"});
    }

private:
    // Starts the window with its tray and lets the search try the board
    // again and again (every 100 ms), as it does while nothing is pinged.
    void startRetrying(Varnak &w)
    {
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        w.monitor()->setRescanInterval(100);
        const int opens = fx.count(QStringLiteral("open"));
        QTRY_VERIFY(fx.count(QStringLiteral("open")) >= opens + 3);
    }

    // `expected` with "%T" for a time of day that must lie within a second
    // of `at`.
    static void checkTimed(const QString &shown, const QString &expected, const QTime &at)
    {
        if (!expected.contains(QLatin1String("%T"))) {
            QCOMPARE(shown, expected);
            return;
        }
        const QStringList parts = expected.split(QLatin1String("%T"));
        QStringList escaped;
        for (const QString &part : parts)
            escaped << QRegularExpression::escape(part);
        const QString pattern = escaped.join(QLatin1String("(\\d\\d:\\d\\d:\\d\\d)"));
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(shown);
        QVERIFY2(match.hasMatch(), qPrintable(shown));
        const QTime time = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
        QVERIFY2(qAbs(time.secsTo(at)) <= 1, qPrintable(shown));
    }

    void expectIn(Varnak &w, const QByteArray &target, const QStringList &texts)
    {
        const QString answer = get(w, target);
        for (const QString &text : texts)
            QVERIFY2(answer.contains(text),
                     qPrintable(text + QLatin1String(" in ") + target + '\n' + answer));
    }

    QString get(Varnak &w, const QByteArray &target)
    {
        auto *server = w.findChild<QMUHttpServer *>();
        if (!server || !server->isRunning())
            return QStringLiteral("<no server>");
        return QString::fromUtf8(varnak::test::exchange(
            server->serverPort(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }

    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestBoardStates)
#include "tst_boardstates.moc"
