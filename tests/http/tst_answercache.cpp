// The answers built once: each kind is built again exactly when a part of the
// state it shows changes, and served as the same bytes otherwise. One row
// per part of the state, so that a part the comparison forgets (the answer
// would go stale) shows as a row that fails.
#include "http/answercache.h"
#include "http/statuspage.h"
#include "resources/varnakresources.h"
#include "testmain.h"

#include <functional>

using Change = std::function<void(Metrics::State &)>;
// Registering the std::function type lets each row carry its own edit of the state as a QTest
// column.
Q_DECLARE_METATYPE(Change)

namespace
{

// This is the baseline that every row edits. Each call builds a fresh, equal state, so the cache
// has to compare contents rather than rely on it being the same object.
Metrics::State torva()
{
    Metrics::State s;
    s.board.serial = QStringLiteral("3A0012345678");
    s.board.model = QStringLiteral("Torva");
    s.board.version = QStringLiteral("1.2U 0123456789A");
    s.board.lastReply = QDateTime(QDate(2026, 12, 17), QTime(13, 5, 3));
    // Aggregate initialisation sets the remaining ten bytes to zero.
    unsigned char report[17] = {0x04, 0, 1, 3, 23, 0x88, 0x13};
    s.board.channels = wdg::ChannelStatus::fromReport(report);
    s.board.reported = true;
    s.board.searched = true;
    s.board.identified = true; // and in no trouble: answering
    s.counters.identified = true;
    // Report age and both uptimes are whole seconds, as AnswerCache::read yields them, and the
    // rows step them by exactly 1000 ms.
    s.counters.reportAgeMs = 2000;
    s.counters.pings = 40;
    s.health.enabled = true;
    // There is one passed check with an empty reason; the rows that change a check edit checks[0].
    s.health.checks = {
        {QStringLiteral("load"), HealthCheckState::Passed, QStringLiteral("0.5"), QString()}};
    s.appUptimeMs = 3723000;
    // At 4000 s the seconds are still on the page, so a one-second step changes the page.
    s.systemUptimeMs = 4000000; // the page shows its seconds up to 5400 s
    return s;
}

} // namespace

class TestAnswerCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { varnakInitResources(); }
    void sameStateSameBytes();
    void rebuiltOnChange_data();
    void rebuiltOnChange();
    void readCountsWholeSeconds();
};

// Asked again and again for one state, each kind is built once.
void TestAnswerCache::sameStateSameBytes()
{
    // A fresh cache per test starts each kind's build count at zero.
    AnswerCache cache;
    // This walks the kinds by number, which relies on Kind values running from 0 to KindCount - 1.
    for (int kind = 0; kind < AnswerCache::KindCount; ++kind) {
        const auto k = AnswerCache::Kind(kind);
        const QByteArray first = cache.answer(k, torva());
        // Each answer is a complete HTTP response, status line first.
        QVERIFY(first.startsWith("HTTP/1.1 200 OK\r\n"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(cache.answer(k, torva()), first);
        // There are six requests for equal states but only one build.
        QCOMPARE(cache.builds(k), 1);
    }
}

void TestAnswerCache::rebuiltOnChange_data()
{
    // The entries in shown are indexed by kind number, so their order must match the Kind enum.
    QTest::addColumn<Change>("change");
    // The kinds that show this part of the state: the page, /data, the
    // status API, the metrics.
    QTest::addColumn<QVector<bool>>("shown");
    const QVector<bool> all{true, true, true, true};
    const QVector<bool> notData{true, false, true, true};
    const QVector<bool> apiAndMetrics{false, false, true, true};

    QTest::newRow("serial") << Change([](auto &s) { s.board.serial = "X"; }) << notData;
    QTest::newRow("model") << Change([](auto &s) { s.board.model = "Selk"; }) << notData;
    QTest::newRow("version") << Change([](auto &s) { s.board.version = "1.3U"; }) << notData;
    QTest::newRow("last report") << Change([](auto &s) {
        s.board.lastReply = s.board.lastReply.addSecs(1);
    }) << all;
    QTest::newRow("channels") << Change([](auto &s) { s.board.channels.ch1State = 1; }) << all;
    // The page's line and the API's field; /data does not say.
    QTest::newRow("in trouble") << Change([](auto &s) {
        s.board.trouble = BoardTrouble::FailedPings;
    }) << notData;
    QTest::newRow("being identified")
        << Change([](auto &s) { s.board.identified = false; }) << notData;
    QTest::newRow("reported") << Change([](auto &s) { s.board.reported = false; }) << notData;
    // This is the counters' identified flag, apart from the board's. Changing it leaves the board
    // equal, so /data is not rebuilt.
    QTest::newRow("identified") << Change([](auto &s) { s.counters.identified = false; })
                                << apiAndMetrics;
    QTest::newRow("report age, a second on")
        << Change([](auto &s) { s.counters.reportAgeMs += 1000; }) << notData;
    QTest::newRow("pings") << Change([](auto &s) { ++s.counters.pings; }) << apiAndMetrics;
    QTest::newRow("failed pings") << Change([](auto &s) { ++s.counters.failedPings; })
                                  << apiAndMetrics;
    QTest::newRow("failed in a row")
        << Change([](auto &s) { s.counters.failedInRow = 2; }) << apiAndMetrics;
    QTest::newRow("resets") << Change([](auto &s) { ++s.counters.resets; }) << apiAndMetrics;
    QTest::newRow("hard resets") << Change([](auto &s) { ++s.counters.hardResets; })
                                 << apiAndMetrics;
    QTest::newRow("shut-downs") << Change([](auto &s) { ++s.counters.shutDowns; }) << apiAndMetrics;
    QTest::newRow("pings held") << Change([](auto &s) {
        s.health.pingsHeld = true;
        s.health.failedCheck = "load";
    }) << notData;
    QTest::newRow("health ok") << Change([](auto &s) { s.health.ok = false; }) << apiAndMetrics;
    // The entries read {page, /data, API, metrics}: only the status API shows whether health
    // checks are enabled.
    QTest::newRow("health enabled") << Change([](auto &s) { s.health.enabled = false; })
                                    << QVector<bool>{false, false, true, false};
    QTest::newRow("failures in a row") << Change([](auto &s) { s.health.failuresInARow = 1; })
                                       << QVector<bool>{false, false, true, false};
    QTest::newRow("failures to act") << Change([](auto &s) { s.health.failuresToAct = 5; })
                                     << QVector<bool>{false, false, true, false};
    QTest::newRow("failed rounds")
        << Change([](auto &s) { s.health.failuresTotal = 7; }) << apiAndMetrics;
    QTest::newRow("repair ran") << Change([](auto &s) { s.health.repairRan = true; })
                                << QVector<bool>{false, false, true, false};
    QTest::newRow("failed check") << Change([](auto &s) { s.health.failedCheck = "memory"; })
                                  << QVector<bool>{false, false, true, false};
    QTest::newRow("configuration errors")
        << Change([](auto &s) { s.health.configErrors = QStringList{"x"}; })
        << QVector<bool>{false, false, true, false};
    // A check's outcome also reaches the metrics, but its detail reaches only the API.
    QTest::newRow("a check's outcome")
        << Change([](auto &s) { s.health.checks[0].outcome = HealthCheckState::Failed; })
        << apiAndMetrics;
    QTest::newRow("a check's detail") << Change([](auto &s) { s.health.checks[0].detail = "0.9"; })
                                      << QVector<bool>{false, false, true, false};
    QTest::newRow("a check's name")
        << Change([](auto &s) { s.health.checks[0].name = "memory"; }) << apiAndMetrics;
    // The health checks' newer findings: the API's health object, and the
    // would-be hold in the metrics too.
    const QVector<bool> apiOnly{false, false, true, false};
    QTest::newRow("a check's reason")
        << Change([](auto &s) { s.health.checks[0].reason = "disk full"; }) << apiOnly;
    QTest::newRow("observe mode") << Change([](auto &s) { s.health.observe = true; }) << apiOnly;
    QTest::newRow("observe mode forced")
        << Change([](auto &s) { s.health.observeForced = true; }) << apiOnly;
    QTest::newRow("would hold") << Change([](auto &s) { s.health.wouldHold = true; })
                                << apiAndMetrics;
    QTest::newRow("start delay") << Change([](auto &s) { s.health.startDelay = true; }) << apiOnly;
    QTest::newRow("reboot action") << Change([](auto &s) { s.health.reboot = true; }) << apiOnly;
    QTest::newRow("reboot ran") << Change([](auto &s) { s.health.rebootRan = true; }) << apiOnly;
    QTest::newRow("recent resets") << Change([](auto &s) { s.health.recentResets = 2; }) << apiOnly;
    QTest::newRow("reset cap") << Change([](auto &s) { s.health.maxResets = 5; }) << apiOnly;
    // The reset record: the page's row, the API's keys, the metrics.
    QTest::newRow("last reset") << Change([](auto &s) {
        // A found reset from the health source, 60 s after the moment it is about, plus a
        // per-source count of 1. Both differ from the empty record in the baseline.
        resets::Entry found;
        found.action = resets::Action::Found;
        found.at = QDateTime(QDate(2026, 12, 17), QTime(13, 0), Qt::UTC);
        found.about = found.at.addSecs(-60);
        found.source = resets::Source::Health;
        s.resets.lastReset = found;
        s.resets.resetsBySource[resets::Source::Health] = 1;
    }) << notData;
    // Appending to the recent list alone changes only the API.
    QTest::newRow("a line of the record") << Change([](auto &s) {
        resets::Entry hold;
        hold.action = resets::Action::Hold;
        hold.at = QDateTime(QDate(2026, 12, 17), QTime(13, 0), Qt::UTC);
        s.resets.recent << hold;
    }) << apiOnly;
    QTest::newRow("app uptime, a second on")
        << Change([](auto &s) { s.appUptimeMs += 1000; }) << notData;
    QTest::newRow("system uptime, a second on")
        << Change([](auto &s) { s.systemUptimeMs += 1000; }) << notData;
}

// Each kind is built from the baseline and then from the edited state on one cache, and a third
// request for the edited state must reuse the bytes.
void TestAnswerCache::rebuiltOnChange()
{
    QFETCH(Change, change);
    QFETCH(QVector<bool>, shown);
    AnswerCache cache;
    Metrics::State state = torva();
    Metrics::State changed = state;
    change(changed);
    for (int kind = 0; kind < AnswerCache::KindCount; ++kind) {
        const auto k = AnswerCache::Kind(kind);
        const QByteArray before = cache.answer(k, state);
        const QByteArray after = cache.answer(k, changed);
        // Built anew for any change, but /data only for one of the board's.
        const int builds = k != AnswerCache::DataAnswer || !(changed.board == state.board) ? 2 : 1;
        QCOMPARE(cache.builds(k), builds);
        // Only a true entry makes a difference compulsory. For a false entry the two answers are
        // not compared.
        if (shown.at(kind))
            QVERIFY2(after != before, qPrintable(QString::number(kind)));
        // And then served as it is while the state stays.
        QCOMPARE(cache.answer(k, changed), after);
        QCOMPARE(cache.builds(k), builds);
    }
}

// What the host gives is read at one-second resolution, so two reads in the
// same second are the same state.
void TestAnswerCache::readCountsWholeSeconds()
{
    // This host stub gives an empty snapshot and does nothing on ping or reset. Only its report
    // age, 12999 ms, is not a default.
    class Host : public StatusHost
    {
    public:
        WatchdogSnapshot watchdogSnapshot() const override { return {}; }
        WatchdogCounters watchdogCounters() const override
        {
            WatchdogCounters c;
            c.reportAgeMs = 12999;
            return c;
        }
        void statusPing() override {}
        void statusReset(const resets::Requester &) override {}
        void statusHardReset(const resets::Requester &) override {}
    } host;
    const Metrics::State s = AnswerCache::read(host);
    // 12999 ms becomes 12000, not 13000: the value is cut down to the whole second, not rounded.
    QCOMPARE(s.counters.reportAgeMs, 12000);
    // The uptimes come from the running process and system rather than the stub, so only their
    // whole-second form can be checked.
    QCOMPARE(s.appUptimeMs % 1000, 0u);
    QCOMPARE(s.systemUptimeMs % 1000, 0u);
}

VARNAK_TEST_MAIN(TestAnswerCache)
#include "tst_answercache.moc"
