// The monitor core on its own, without a window: the board road on its
// thread, the state and counters it keeps, the signals the faces hear.
#include "boardfixture.h"
#include "journal/qjournal.h"
#include "testmain.h"

#include <QElapsedTimer>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QRegularExpression>
#include <thread>

using hidsim::Device;

namespace
{
const QString kSerial = QStringLiteral("SN-CORE");
}

class TestBoardMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fx.reset();
        QSettings settings;
        journal = std::make_unique<QJournal>();
        journal->configure(settings);
    }
    void cleanup() { journal.reset(); }

    // The first search identifies the first board, starts polling and says
    // so once; its figures are those of the program.
    void startSearchesOnce()
    {
        fx.sim.plug(Device::selk(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QCOMPARE(m.pollInterval(), 2500);
        QCOMPARE(m.rescanInterval(), 10000);
        QSignalSpy searched(&m, &BoardMonitor::searched);
        QSignalSpy changed(&m, &BoardMonitor::stateChanged);
        QVERIFY(BoardFixture::scan(m));
        QCOMPARE(searched.count(), 1);
        QVERIFY(changed.count() > 0);
        QCOMPARE(m.boards(), QStringList{kSerial});
        QCOMPARE(m.selectedSerial(), kSerial);
        QCOMPARE(m.model(), QStringLiteral("Selk"));
        QVERIFY(m.isIdentified());
        QVERIFY(m.isAnswering());
        QVERIFY(m.isPolling());
        QVERIFY(!m.isSearching());
        const WatchdogSnapshot s = m.watchdogSnapshot();
        QCOMPARE(s.serial, kSerial);
        QCOMPARE(s.model, QStringLiteral("Selk"));
        QCOMPARE(fx.journalLines(), QStringList{"Detected watchdog " + kSerial});

        // A later search (the menu's Scan) is no first search.
        QVERIFY(BoardFixture::scan(m));
        QCOMPARE(searched.count(), 1);
    }

    // The first ping follows the identification at once, without waiting a
    // period of the polling timer (an hour here): a restart adds nothing to
    // the gap the board sees. A board that is not pinged gets none.
    void firstPingAtIdentification_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("Torva") << QByteArray("1.2U 0123456789A") << QStringList{"01 0f", "01 01"};
        QTest::newRow("unknown model") << QByteArray("1.2X 0123456789A") << QStringList{"01 0f"};
    }
    void firstPingAtIdentification()
    {
        QFETCH(QByteArray, version);
        QFETCH(QStringList, writes);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial, version));
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        QCOMPARE(m.pollInterval(), BoardFixture::kQuietPoll);
        QCOMPARE(fx.writes(), writes);
        QCOMPARE(m.watchdogCounters().pings, quint64(writes.size() - 1));
        QCOMPARE(m.view().answering, writes.size() == 2);
        QCOMPARE(m.statusShown(), writes.size() == 2);
    }

    // Every road that sends a ping reaches the board with the ping command
    // (01 01) and nothing else, counts, and brings the status back.
    void pingRoads_data()
    {
        QTest::addColumn<int>("road");
        QTest::newRow("identification") << 0;
        QTest::newRow("polling timer") << 1;
        QTest::newRow("the window's request") << 2;
        QTest::newRow("the web's Update") << 3;
        QTest::newRow("a command to the board") << 4;
    }
    void pingRoads()
    {
        QFETCH(int, road);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        QSignalSpy finished(&m, &BoardMonitor::commandFinished);
        const quint64 before = m.watchdogCounters().pings;
        if (road == 0) {
            fx.sim.clearRecords();
            m.select(kSerial);
        } else {
            fx.sim.clearRecords();
        }
        switch (road) {
        case 1:
            m.setPollInterval(200);
            break;
        case 2:
            m.ping();
            break;
        case 3:
            m.statusPing();
            break;
        case 4:
            m.command(kSerial, 0x01);
            break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), BoardFixture::kWait);
        m.setPollInterval(BoardFixture::kQuietPoll);
        QCOMPARE(finished.first(), (QVariantList{kSerial, 0x01, 1}));
        QCOMPARE(fx.writes().filter(QStringLiteral("01 01")).value(0), QStringLiteral("01 01"));
        QCOMPARE(fx.writes().filter(QRegularExpression(QStringLiteral("^01 0[2-5]"))),
                 QStringList());
        QVERIFY(m.watchdogCounters().pings > before);
        QVERIFY(m.view().answering);
    }

    // The board thread takes the lowest real-time priority where the
    // process may (root, CAP_SYS_NICE or RLIMIT_RTPRIO >= 1), so a loaded
    // machine cannot delay its pings; elsewhere it stays an ordinary thread.
    void boardThreadIsRealTimeWherePermitted()
    {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_RTPRIO, &limit), 0);
        // Probing on a thread of our own tells whether this process may.
        bool permitted = false;
        std::thread probe([&permitted]() {
            sched_param param{};
            param.sched_priority = 1;
            permitted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
        });
        probe.join();
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QCOMPARE(m.boardThreadPolicy(), -1);
        QVERIFY(BoardFixture::scan(m));
        QCOMPARE(m.boardThreadPolicy(), permitted ? SCHED_RR : SCHED_OTHER);
        if (geteuid() == 0 || limit.rlim_cur >= 1)
            QVERIFY2(permitted, "root or RLIMIT_RTPRIO >= 1 may use SCHED_RR");
    }

    void hidInitFails()
    {
        fx.sim.setInitFails(true);
        BoardMonitor m(journal.get());
        QSignalSpy searched(&m, &BoardMonitor::searched);
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QVERIFY(!m.start());
        QVERIFY(!m.isStarted());
        QVERIFY(!m.hidAvailable());
        QCOMPARE(fx.count(QStringLiteral("enumerate")), 0);
    }

    // The board is reached by the serial it reports, not by the text shown
    // for it (control characters replaced): from the polling timer, from a
    // ping of the cycle and from the web's "ping".
    void pingReachesTheRawSerial()
    {
        const QString serial = QStringLiteral("SN\x01") + QChar(0x85) + QStringLiteral("7");
        fx.sim.plug(Device::torva(QStringLiteral("ctl"), serial));
        BoardMonitor m(journal.get());
        m.setPollInterval(50);
        QVERIFY(BoardFixture::scan(m, true));
        QCOMPARE(m.selectedSerial(), serial);
        QVERIFY(m.watchdogSnapshot().serial != serial); // shown with replacements
        QVERIFY(m.isPolling());
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(
            fx.writes(QStringLiteral("ctl")).count(QStringLiteral("01 01")) >= 3, 5000);
        m.setPollInterval(BoardFixture::kQuietPoll);
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(BoardFixture::run(m, [&]() { m.statusPing(); }), 1);
        QCOMPARE(m.failedPingStreak(), 0);
        QVERIFY(m.statusShown());
    }

    // The stored green LED setting picks the board's LED at identification
    // (01 0f on, 01 0e off) and the indicator's colour of every good ping
    // (1 green, 3 tinted); a setting another program stored is taken at the
    // next identification, the menu's at once.
    void greenLedSetting_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("colour");
        QTest::newRow("on") << true << "01 0f" << 1;
        QTest::newRow("off") << false << "01 0e" << 3;
    }
    void greenLedSetting()
    {
        QFETCH(bool, stored);
        QFETCH(QString, sent);
        QFETCH(int, colour);
        const QString key = QStringLiteral("Device/GLED");
        QSettings().setValue(key, stored);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QSignalSpy lit(&m, &BoardMonitor::indicator);
        QVERIFY(BoardFixture::scan(m));
        // The LED is set at identification, before the first ping.
        QCOMPARE(fx.writes(), (QStringList{sent, "01 01"}));
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(lit.last().at(0).toInt(), colour);

        // Stored by another program: the next identification takes it.
        QSettings().setValue(key, !stored);
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(lit.last().at(0).toInt(), colour);
        fx.sim.clearRecords();
        m.select(kSerial);
        QTRY_VERIFY_WITH_TIMEOUT(fx.writes().size() >= 2, BoardFixture::kWait);
        QCOMPARE(fx.writes().first(), stored ? QStringLiteral("01 0e") : QStringLiteral("01 0f"));
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(lit.last().at(0).toInt(), stored ? 3 : 1);

        // The menu's choice counts from its own command on.
        QCOMPARE(BoardFixture::run(m, [&]() { m.setGreenLed(stored); }), 1);
        QCOMPARE(QSettings().value(key).toBool(), stored);
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(lit.last().at(0).toInt(), colour);
    }

    // Exactly kLostPings (three) failed pings make the board lost; the next
    // answer makes it answer again. Two failures are no loss, and a web
    // ping does not count in the streak.
    void failedPingStreak_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("again");
        QTest::newRow("two") << 2 << 0 << 0;
        QTest::newRow("exactly three") << 3 << 1 << 1;
        QTest::newRow("five") << 5 << 1 << 1;
    }
    void failedPingStreak()
    {
        QFETCH(int, failures);
        QFETCH(int, lost);
        QFETCH(int, again);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        QList<BoardEvent> told;
        connect(&m, &BoardMonitor::boardEvent, this, [&](const BoardEvent &e) { told << e; });
        fx.sim.unplugAll();
        for (int i = 0; i < failures; ++i)
            QCOMPARE(BoardFixture::ping(m), 0);
        QCOMPARE(BoardFixture::run(m, [&]() { m.statusPing(); }), 0); // not in the streak
        QCOMPARE(m.failedPingStreak(), failures);
        QCOMPARE(told.size(), lost);
        if (lost) {
            QCOMPARE(told.first().kind, BoardEvent::Lost);
            QCOMPARE(told.first().serial, kSerial);
            QCOMPARE(told.first().failedPings, 3);
        }
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(told.size(), lost + again);
        if (again)
            QCOMPARE(told.last().kind, BoardEvent::AnswersAgain);
        QCOMPARE(m.failedPingStreak(), 0);
    }

    // Every road to "not answering" and back is told once each way, for the
    // board it concerns, with the state the faces show in between; and the
    // roads that are no trouble tell nothing.
    void troubleRoads_data()
    {
        QTest::addColumn<int>("road");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<int>("condition"); // while in trouble
        QTest::newRow("three failed pings, an answer")
            << 0 << QStringList{"lost SN-A", "again SN-A"} << int(BoardCondition::NotAnswering);
        QTest::newRow("unplugged, plugged in again")
            << 1 << QStringList{"lost SN-A", "again SN-A"} << int(BoardCondition::NoBoard);
        QTest::newRow("unplugged, another board")
            << 2 << QStringList{"lost SN-A", "again SN-B"} << int(BoardCondition::NoBoard);
        QTest::newRow("cannot be opened, then opens")
            << 3 << QStringList{"lost SN-A", "again SN-A"} << int(BoardCondition::NotAnswering);
        QTest::newRow("no permission, then fixed")
            << 4 << QStringList{"denied SN-A", "again SN-A"} << int(BoardCondition::NoPermission);
        QTest::newRow("two failed pings") << 5 << QStringList() << int(BoardCondition::Answering);
        QTest::newRow("no board, then one") << 6 << QStringList() << int(BoardCondition::NoBoard);
        // The permission is what stands in the way now, not the unplugging.
        QTest::newRow("unplugged, back without permission")
            << 7 << QStringList{"lost SN-A", "denied SN-A", "again SN-A"}
            << int(BoardCondition::NoPermission);
        // Listed and opened, but never pinged: no face may call it answering.
        QTest::newRow("unknown model, then a known one")
            << 8 << QStringList{"lost SN-A", "again SN-A"} << int(BoardCondition::NotPinged);
        QTest::newRow("no version report, then one")
            << 9 << QStringList{"lost SN-A", "again SN-A"} << int(BoardCondition::NotPinged);
    }
    void troubleRoads()
    {
        QFETCH(int, road);
        QFETCH(QStringList, told);
        QFETCH(int, condition);
        const Device a = Device::torva(QStringLiteral("a"), QStringLiteral("SN-A"));
        const Device unknown =
            Device::torva(QStringLiteral("a"), QStringLiteral("SN-A"), "1.2X 0123456789A");
        Device noVersion = a;
        noVersion.faults.featureResult[hidsim::kVerReportId] = -1;
        const Device b = Device::selk(QStringLiteral("b"), QStringLiteral("SN-B"));
        Device closed = a;
        closed.faults.openFails = true;
        Device denied = a;
        denied.faults.openDenied = true;
        Device mute = a;
        mute.faults.featureResult[hidsim::kStatusReportId] = -1;
        if (road == 3)
            fx.sim.plug(closed);
        else if (road == 4)
            fx.sim.plug(denied);
        else if (road == 8)
            fx.sim.plug(unknown);
        else if (road == 9)
            fx.sim.plug(noVersion);
        else if (road != 6)
            fx.sim.plug(a);
        BoardMonitor m(journal.get());
        QStringList said;
        connect(&m, &BoardMonitor::boardEvent, this, [&](const BoardEvent &e) {
            const char *kind = e.kind == BoardEvent::AnswersAgain ? "again "
                               : e.kind == BoardEvent::Denied     ? "denied "
                                                                  : "lost ";
            said << QLatin1String(kind) + e.serial;
        });
        QVERIFY(BoardFixture::scan(m));
        m.setRescanInterval(100);
        switch (road) {
        case 0:
        case 5:
            QCOMPARE(BoardFixture::ping(m), 1);
            fx.sim.plug(mute); // listed, but no status report comes back
            for (int i = 0; i < (road == 0 ? 3 : 2); ++i)
                QCOMPARE(BoardFixture::ping(m), 0);
            fx.sim.plug(a);
            break;
        case 1:
        case 2:
        case 7:
            QCOMPARE(BoardFixture::ping(m), 1);
            fx.sim.unplugAll();
            QCOMPARE(BoardFixture::ping(m), 0); // one failure: the search drops it
            QTRY_VERIFY(m.boards().isEmpty());
            if (road == 7) {
                fx.sim.plug(denied);
                QTRY_COMPARE(said.size(), 2);
                QCOMPARE(said, told.mid(0, 2));
                QCOMPARE(int(m.view().condition), condition);
                fx.sim.plug(a);
                break;
            }
            fx.sim.plug(road == 1 ? a : b);
            break;
        case 3:
        case 4:
        case 8:
        case 9:
            QTRY_VERIFY(!said.isEmpty());
            QVERIFY(!m.view().answering);
            // Not pinged: the web's "Update" may answer, and still nothing
            // pings it (8, 9); a board that cannot be opened has no answer.
            if (road >= 8) {
                QCOMPARE(BoardFixture::run(m, [&]() { m.statusPing(); }), 1);
                QVERIFY(!m.isPolling());
            }
            fx.sim.plug(a);
            break;
        case 6:
            fx.sim.plug(a);
            break;
        }
        if (road != 7) {
            QCOMPARE(said, told.mid(0, told.isEmpty() ? 0 : 1));
            QCOMPARE(int(m.view().condition), condition);
        }
        QCOMPARE(m.isLost(), !told.isEmpty());
        QTRY_VERIFY(m.isIdentified() && !m.boards().isEmpty());
        QCOMPARE(BoardFixture::ping(m), 1);
        QCOMPARE(said, told);
        QCOMPARE(int(m.view().condition), int(BoardCondition::Answering));
        QVERIFY(m.view().answering);
        QVERIFY(!m.isLost());
        // The journal has each told change once.
        const QStringList lines = fx.journalLines();
        QCOMPARE(lines.filter(QStringLiteral(" not answering")).size() +
                     lines.filter(QStringLiteral(" is not pinged")).size() +
                     lines.filter(QStringLiteral("No permission")).size(),
                 qMax(0, told.size() - 1));
        QCOMPARE(lines.filter(QStringLiteral(" answers again")).size(), told.isEmpty() ? 0 : 1);
    }

    // The age of the last good status report starts again at every good
    // report, not at the monitor's start; a failed ping does not restart it.
    void reportAgeRestartsAtAGoodReport()
    {
        QElapsedTimer sinceStart;
        sinceStart.start();
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        QTest::qWait(1500);
        QVERIFY(m.watchdogCounters().reportAgeMs >= 1500);
        const QDateTime before = m.lastReply();
        QCOMPARE(BoardFixture::ping(m), 1);
        const qint64 fresh = m.watchdogCounters().reportAgeMs;
        QVERIFY2(fresh < sinceStart.elapsed() - 1000, qPrintable(QString::number(fresh)));
        QVERIFY(m.lastReply() > before);

        QTest::qWait(1200);
        fx.sim.unplugAll();
        QCOMPARE(BoardFixture::ping(m), 0);
        QVERIFY(m.watchdogCounters().reportAgeMs >= 1200);
        const WatchdogCounters c = m.watchdogCounters();
        QCOMPARE(c.pings, quint64(3)); // the first at identification, then two
        QCOMPARE(c.failedPings, quint64(1));
    }

    // Commands are queued in the order they are made, each with its journal
    // lines in order: the GUI-side line before the board thread's.
    void commandsInOrder()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        fx.sim.clearRecords();
        QFile::remove(fx.journalPath());
        QSignalSpy done(&m, &BoardMonitor::commandFinished);
        m.reset(resets::Source::Window);
        m.hardReset(resets::Source::Window);
        m.shutDown(resets::Source::Window);
        m.test();
        m.setGreenLed(false);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 5, BoardFixture::kWait);
        QCOMPARE(fx.writes(), (QStringList{"01 02", "01 03", "01 04", "01 05", "01 0e"}));
        QCOMPARE(fx.journalLines(),
                 (QStringList{"System reset", "System hard reset", "System shut down",
                              "Reset requested", "Hard reset requested", "Shut down requested"}));
        QCOMPARE(QSettings().value(QStringLiteral("Device/GLED")).toBool(), false);
        const WatchdogCounters c = m.watchdogCounters();
        QCOMPARE(c.resets, quint64(1));
        QCOMPARE(c.hardResets, quint64(1));
        QCOMPARE(c.shutDowns, quint64(1));
    }

    // Reboot to DFU: 0x13 with its journal line, then no ping and no search.
    void rebootToDfuStopsTheRoad()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        m.setPollInterval(50);
        m.setRescanInterval(50);
        QVERIFY(BoardFixture::scan(m, true));
        QFile::remove(fx.journalPath());
        QCOMPARE(BoardFixture::run(m, [&]() { m.rebootToDfu(); }), 1);
        fx.sim.clearRecords();
        QTest::qWait(300);
        QVERIFY(!m.isPolling());
        QVERIFY(!m.isSearching());
        QCOMPARE(fx.writes(), QStringList());
        QCOMPARE(fx.count(QStringLiteral("enumerate")), 0);
        QCOMPARE(fx.journalLines(), QStringList{"Reboot to DFU requested"});
    }

    // A board that takes its time over a report holds the board thread, not
    // the thread the monitor lives on: its event loop goes on meanwhile.
    void slowBoardLeavesTheCallerFree()
    {
        Device board = Device::torva(QStringLiteral("b"), kSerial);
        fx.sim.plug(board);
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        board.faults.featureDelayMs = 1500;
        fx.sim.plug(board);
        QSignalSpy done(&m, &BoardMonitor::commandFinished);
        bool timerRan = false;
        QTimer::singleShot(100, [&]() { timerRan = done.isEmpty(); });
        m.ping();
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), BoardFixture::kWait);
        QVERIFY(timerRan);
        QCOMPARE(done.first().at(2).toInt(), 1);
    }

    // The heartbeat comes every 2.5 s or sooner, board or no board.
    void heartbeatWithoutBoard()
    {
        BoardMonitor m(journal.get());
        QSignalSpy beats(&m, &BoardMonitor::heartbeat);
        QVERIFY(BoardFixture::scan(m));
        QTRY_VERIFY_WITH_TIMEOUT(beats.count() >= 2, 6000);
    }

    // stop() ends the board thread: nothing reaches the board afterwards.
    void stopEndsTheRoad()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        BoardMonitor m(journal.get());
        m.setPollInterval(50);
        QVERIFY(BoardFixture::scan(m, true));
        QTRY_VERIFY(fx.writes().contains(QStringLiteral("01 01")));
        m.stop();
        QVERIFY(!m.isPolling());
        fx.sim.clearRecords();
        m.ping();
        m.reset(resets::Source::Window);
        QTest::qWait(300);
        QCOMPARE(fx.count(QStringLiteral("open")), 0);
    }

private:
    BoardFixture fx;
    std::unique_ptr<QJournal> journal;
};

VARNAK_TEST_MAIN(TestBoardMonitor)
#include "tst_boardmonitor.moc"
