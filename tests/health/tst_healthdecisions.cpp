// The health guard's round decisions over a fake clock: when the repair, the
// reboot, the hold and the release come, and what observe mode, the start
// delay and the reset-loop cap change in that. No threads, no real time.
#include "health/healthchecks.h"
#include "health/healthgate.h"
#include "testmain.h"

#include <QSettings>

using health::Gate;

namespace
{

// 15:00 UTC on a day; earlier holds are given in minutes before it.
constexpr qint64 kStartUtc = 1781000000000;

// The steps as letters: R<seconds> run the repair (with its timeout), r it
// would run (observe mode), B run the reboot, H hold, U release, h a hold in
// observe mode, e that would-be hold is over, S the count reached within the
// start delay, O observe mode forced by the reset-loop cap, E a streak that
// ended without an action, "." nothing.
QString letters(const Gate::Step &s)
{
    QString out;
    if (s.observeForced)
        out += 'O';
    if (s.release)
        out += 'U';
    if (s.startDelay)
        out += 'S';
    if (s.runRepair)
        out += 'R' + QString::number(s.repairTimeoutMs / 1000);
    if (s.wouldRepair)
        out += 'r';
    if (s.runReboot)
        out += 'B';
    if (s.wouldHold)
        out += 'h';
    if (s.wouldHoldEnds)
        out += 'e';
    if (s.hold)
        out += 'H';
    if (s.endedStreak)
        out += 'E';
    return out.isEmpty() ? QStringLiteral(".") : out;
}

} // namespace

class TestHealthDecisions : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    // Rounds: F failed, P passed, x the reboot command failed (no round).
    // The clock moves on by the interval the gate asked for; a reboot's
    // timeout that ran out is told before the round.
    void rounds_data()
    {
        QTest::addColumn<QVariantMap>("settings"); // "Health/..." keys; StartDelay is 0 unless set
        QTest::addColumn<QVariantList>("resetsAgo"); // minutes before the start
        QTest::addColumn<QString>("rounds");
        QTest::addColumn<QString>("steps");
        const QVariantMap none;
        const QVariantList no;
        // "n" steps of nothing.
        auto dots = [](int n) { return QStringList(QVector<QString>(n, ".").toList()).join(' '); };

        QTest::newRow("held at the count") << none << no << "FFF"
                                           << ". . H";
        QTest::newRow("a pass ends the streak") << none << no << "FFPFF"
                                                << ". . E . .";
        QTest::newRow("stays held, one pass releases") << none << no << "FFFFFP"
                                                       << ". . H . . U";
        QTest::newRow("healthy") << none << no << "PPP"
                                 << ". . .";
        QTest::newRow("Failures=1") << QVariantMap{{"Failures", 1}} << no << "FPF"
                                    << "H U H";
        QTest::newRow("Failures=5") << QVariantMap{{"Failures", 5}} << no << "FFFFF"
                                    << ". . . . H";
        QTest::newRow("RepairCommand: repair, then held")
            << QVariantMap{{"RepairCommand", "/bin/true"}} << no << "FFFF"
            << ". . R60 H";
        QTest::newRow("RepairCommand that helps")
            << QVariantMap{{"RepairCommand", "/bin/true"}} << no << "FFFP"
            << ". . R60 E";
        QTest::newRow("one repair per streak")
            << QVariantMap{{"RepairCommand", "/bin/true"}} << no << "FFFFPFFFF"
            << ". . R60 H U . . R60 H";
        QTest::newRow("RepairTimeout=30")
            << QVariantMap{{"RepairCommand", "/bin/true"}, {"RepairTimeout", 30}} << no << "FFF"
            << ". . R30";
        QTest::newRow("RepairCommand that cannot run: held at once")
            << QVariantMap{{"RepairCommand", "/no/such/repair"}} << no << "FFF"
            << ". . H";

        // Observe mode reports every step and never holds or runs anything.
        QTest::newRow("Mode=observe") << QVariantMap{{"Mode", "observe"}} << no << "FFFFP"
                                      << ". . h . e";
        QTest::newRow("Mode=observe, with a repair")
            << QVariantMap{{"Mode", "observe"}, {"RepairCommand", "/bin/true"}} << no << "FFFF"
            << ". . r h";
        QTest::newRow("Mode=observe, reboot action")
            << QVariantMap{{"Mode", "observe"}, {"Action", "reboot"}} << no << "FFFFFFFFFF"
            << ". . h . . . . . . .";

        // Start delay: failures count, no action until it is over (one round
        // every 10 s from 0 s: the 4th round is at 30 s).
        QTest::newRow("StartDelay=25") << QVariantMap{{"StartDelay", 25}} << no << "FFFF"
                                       << ". . S H";
        QTest::newRow("StartDelay=25, Interval=5")
            << QVariantMap{{"StartDelay", 25}, {"Interval", 5}} << no << "FFFFFF"
            << ". . S . . H";
        QTest::newRow("StartDelay default of 300 s")
            << QVariantMap{{"StartDelay", QVariant()}} << no << QString(31, 'F')
            << ". . S " + dots(27) + " H";
        QTest::newRow("StartDelay: a pass meanwhile starts afresh")
            << QVariantMap{{"StartDelay", 100}} << no << "FFFPFFF"
            << ". . S E . . S";

        // Reboot action: the command once, pings on for its timeout, then the
        // hold (the clock moves 10 s per round).
        QTest::newRow("Action=reboot") << QVariantMap{{"Action", "reboot"}} << no
                                       << QString(16, 'F') << ". . B " + dots(11) + " H .";
        QTest::newRow("Action=reboot, RebootTimeout=25")
            << QVariantMap{{"Action", "reboot"}, {"RebootTimeout", 25}} << no << "FFFFFF"
            << ". . B . . H";
        QTest::newRow("Action=reboot, the machine recovers")
            << QVariantMap{{"Action", "reboot"}, {"RebootTimeout", 25}} << no << "FFFPFFF"
            << ". . B . . . B";
        QTest::newRow("Action=reboot, the command fails")
            << QVariantMap{{"Action", "reboot"}} << no << "FFFxF"
            << ". . BH .";
        QTest::newRow("RebootCommand that cannot run: held")
            << QVariantMap{{"Action", "reboot"}, {"RebootCommand", "/no/such/reboot"}} << no
            << "FFF"
            << ". . H";

        // Reset-loop cap: more than MaxResets holds that ended in a reset
        // within ResetWindow before the start force observe mode.
        const QVariantList four{5, 20, 35, 50};
        QTest::newRow("cap: 4 resets within the hour") << none << four << "FFFF"
                                                       << "O . h .";
        QTest::newRow("cap: 3 resets are allowed") << none << QVariantList{5, 20, 35} << "FFF"
                                                   << ". . H";
        QTest::newRow("MaxResets=4") << QVariantMap{{"MaxResets", 4}} << four << "FFF"
                                     << ". . H";
        QTest::newRow("ResetWindow=1800") << QVariantMap{{"ResetWindow", 1800}} << four << "FFF"
                                          << ". . H";
        QTest::newRow("cap: resets older than the window")
            << none << QVariantList{65, 70, 80, 90, 100} << "FFF"
            << ". . H";
        QTest::newRow("ResetCountFrom after two of them")
            << QVariantMap{{"ResetCountFrom",
                            QDateTime::fromMSecsSinceEpoch(kStartUtc - 30 * 60000, Qt::UTC)
                                .toString(Qt::ISODate)}}
            << four << "FFF"
            << ". . H";
    }
    void rounds()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QVariantList, resetsAgo);
        QFETCH(QString, rounds);
        QFETCH(QString, steps);
        QVariantMap all{{"StartDelay", 0}};
        for (auto it = settings.begin(); it != settings.end(); ++it)
            all[it.key()] = it.value();
        QSettings s;
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.value().isValid())
                s.setValue("Health/" + it.key(), it.value());
        const health::Config c = health::load(s);
        QVERIFY2(c.errors.isEmpty(), qPrintable(c.errors.join('\n')));
        auto usable = [](const std::optional<health::Command> &command) {
            return command && health::Checker::commandError(*command).isEmpty();
        };
        const health::Policy p = health::Policy::from(c, usable(c.repair), usable(c.reboot));

        QVector<qint64> resets;
        for (const QVariant &minutes : resetsAgo)
            resets << kStartUtc - minutes.toInt() * 60000;
        qint64 now = 5000000; // monotonic: any origin
        Gate g(now, kStartUtc, resets);
        qint64 deadline = -1;
        QStringList seen;
        for (QChar r : rounds) {
            if (r == 'x') {
                seen.last() += letters(g.rebootEnded(false)).remove('.');
                continue;
            }
            QString before;
            if (deadline >= 0 && now >= deadline) {
                const Gate::Step d = g.deadline(now);
                deadline = d.deadlineInMs >= 0 ? now + d.deadlineInMs : -1;
                before = letters(d).remove('.');
            }
            const Gate::Step step = g.round(now, r == 'F', p);
            if (step.deadlineInMs >= 0)
                deadline = now + step.deadlineInMs;
            const QString l = letters(step);
            seen << (before.isEmpty() ? l : before + (l == "." ? QString() : l));
            QCOMPARE(step.nextRoundInMs, qint64(c.interval * 1000));
            now += step.nextRoundInMs;
        }
        QCOMPARE(seen.join(' '), steps);
        QCOMPARE(g.failuresTotal(), quint64(rounds.count('F')));
    }

    // Switching the mode takes effect at the next round: held pings resume
    // in observe mode; back in enforce mode a standing failure holds them.
    void modeSwitch()
    {
        health::Policy enforce;
        enforce.startDelayMs = 0;
        health::Policy observe = enforce;
        observe.mode = health::Mode::Observe;
        Gate g(0, kStartUtc);
        qint64 now = 0;
        for (int i = 0; i < 2; ++i, now += 10000)
            QVERIFY(!g.round(now, true, enforce).hold);
        QVERIFY(g.round(now, true, enforce).hold);
        Gate::Step s = g.round(now += 10000, true, observe);
        QVERIFY(s.release);
        QVERIFY(!g.held());
        QVERIFY(g.wouldHold());
        s = g.round(now += 10000, true, enforce);
        QVERIFY(s.hold);
        QVERIFY(g.held());
    }

    // The cap stays until the settings change; then the checks act again.
    void capEndsWhenTheSettingsChange()
    {
        health::Policy p;
        p.startDelayMs = 0;
        const qint64 minute = 60000;
        Gate g(0, kStartUtc,
               {kStartUtc - minute, kStartUtc - 2 * minute, kStartUtc - 3 * minute,
                kStartUtc - 4 * minute});
        qint64 now = 0;
        QVERIFY(g.round(now, true, p).observeForced);
        QVERIFY(g.observing(p));
        QCOMPARE(g.recentResets(p), 4);
        g.round(now += 10000, true, p);
        QVERIFY(g.round(now += 10000, true, p).wouldHold);
        g.settingsChanged();
        QVERIFY(!g.observing(p));
        QVERIFY(g.round(now += 10000, true, p).hold);
        QVERIFY(!g.round(now += 10000, true, p).observeForced);
    }

    // The gate's state as the faces read it.
    void startDelayShown()
    {
        health::Policy p;
        p.startDelayMs = 300000;
        Gate g(1000, kStartUtc);
        QVERIFY(g.inStartDelay(1000, p));
        QVERIFY(g.inStartDelay(300999, p));
        QVERIFY(!g.inStartDelay(301000, p));
    }
};

VARNAK_TEST_MAIN(TestHealthDecisions)
#include "tst_healthdecisions.moc"
