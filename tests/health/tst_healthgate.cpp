// The monitor core with its health checks against the simulated board: the
// pings stop on purpose after the configured count of failed rounds (the
// board's record shows none after that) and come back when a round passes;
// a repair that helps keeps them going; a check that cannot run is reported
// and ignored.
#include "health/healthguard.h"
#include "journal/qjournal.h"
#include "monitorfixture.h"
#include "resets/resetrecord.h"
#include "service/servicenotifier.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <future>

#include <QRegularExpression>
#include <cstdio>
#include <sys/stat.h>

using hidsim::Device;

namespace
{

const QString kSerial = QStringLiteral("SN-HEALTH");
constexpr int kPoll = 100; // ms between pings in these tests

bool touch(const QString &path, int ageSeconds = 0)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    f.write("x");
    f.flush();
    return f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                         QFileDevice::FileModificationTime);
}

} // namespace

class TestHealthGate : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fx.reset();
        fx.sim.plug(Device::torva(QStringLiteral("t"), kSerial));
        QSettings settings;
        journal = std::make_unique<QJournal>();
        journal->configure(settings);
        QVERIFY(dir.isValid());
    }
    void cleanup() { journal.reset(); }

    // A test command that fails: after exactly the configured count of
    // failed rounds the pings stop; the first round that passes brings them
    // back at once.
    void holdsAndResumes()
    {
        const QString flag = dir.filePath("healthy");
        QVERIFY(touch(flag));
        setHealth({{"Command", QStringLiteral("test -e \"%1\"").arg(flag)}, {"Failures", 3}});
        BoardMonitor m(journal.get());
        start(m);
        QSignalSpy held(m.healthChecks(), &HealthGuard::pingsHeldChanged);
        QTRY_VERIFY_WITH_TIMEOUT(fx.sim.pingStats().count >= 3, 5000);
        QVERIFY(!m.healthStatus().pingsHeld);
        QVERIFY(m.healthStatus().enabled);

        QFile::remove(flag);
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        QCOMPARE(held.count(), 1);
        QCOMPARE(held.first().at(0).toBool(), true);
        QCOMPARE(held.first().at(1).toString(), QStringLiteral("command"));
        const HealthStatus s = m.healthStatus();
        QVERIFY(s.pingsHeld);
        QVERIFY(!s.ok);
        QCOMPARE(s.failuresToAct, 3);
        QVERIFY(s.failuresInARow >= 3);
        QCOMPARE(s.failedCheck, QStringLiteral("command"));
        // What "systemctl status" shows of the service.
        QCOMPARE(ServiceNotifier::boardStatus(m),
                 QStringLiteral("Torva SN-HEALTH answers; pings held by the health check"));
        noPingsFromNowOn();

        // Three failures journalled, then the hold, which says what follows.
        const QStringList lines = fx.journalLines();
        int holdAt = -1;
        for (int i = 0; i < lines.size() && holdAt < 0; ++i)
            if (lines.at(i).startsWith("Health check command failed 3 times in a row: pings to the "
                                       "board are held"))
                holdAt = i;
        QVERIFY2(holdAt > 0, qPrintable(lines.join('\n')));
        QVERIFY(lines.at(holdAt).contains(
            "the board will reset the computer when its timeout runs out"));
        QCOMPARE(
            lines.filter(QRegularExpression("^Health check command failed \\(\\d of 3")).size(), 3);
        QVERIFY(lines.at(holdAt - 1).startsWith("Health check command failed (3 of 3 in a row)"));

        fx.sim.clearRecords();
        QVERIFY(touch(flag));
        QTRY_VERIFY_WITH_TIMEOUT(!m.pingsHeld(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.sim.pingStats().count >= 2, 2000);
        QCOMPARE(held.count(), 2);
        QCOMPARE(held.last().at(0).toBool(), false);
        QVERIFY(fx.journalLines().contains("Health checks pass again: pings resume"));
        QCOMPARE(m.healthStatus().failuresInARow, 0);
        QCOMPARE(ServiceNotifier::boardStatus(m), QStringLiteral("Torva SN-HEALTH answers"));
    }

    // The board may be close to its timeout: released pings do not wait for
    // the next tick. With 5 s between ticks, the hold comes before the
    // first tick (the identification's own ping may come before the hold),
    // so any ping within a second of the release is that one.
    void releasePingsAtOnce()
    {
        const QString flag = dir.filePath("healthy");
        QFile::remove(flag);
        setHealth({{"Command", QStringLiteral("test -e \"%1\"").arg(flag)}, {"Failures", 1}});
        BoardMonitor m(journal.get());
        m.setPollInterval(5000);
        QVERIFY(MonitorFixture::scan(m, true));
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 3000);
        QTest::qWait(200); // the board thread has the hold too
        fx.sim.clearRecords();
        QTest::qWait(200);
        QCOMPARE(fx.sim.pingStats().count, 0);
        QVERIFY(touch(flag));
        QTRY_VERIFY_WITH_TIMEOUT(!m.pingsHeld(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.sim.pingStats().count == 1, 1000);
    }

    // Each kind of check, and the repair step: whether the pings end up held.
    // %DIR% is a scratch folder; "old" in it is a heartbeat file last changed
    // an hour ago.
    void configurations_data()
    {
        QTest::addColumn<QVariantMap>("health");
        QTest::addColumn<QByteArray>("loadavg");
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("journal"); // a line starting so

        const QByteArray lowLoad = "0.20 0.10 0.10 1/100 1\n";
        const QByteArray gib = "MemTotal: 8000000 kB\nMemAvailable: 1048576 kB\n";
        QTest::newRow("failing command") << QVariantMap{{"Command", "/bin/false"}} << lowLoad << gib
                                         << true << "Health check command failed 3 times in a row";
        QTest::newRow("load above the limit")
            << QVariantMap{{"MaxLoad", 2}} << QByteArray("7.50 1.0 1.0 1/100 1\n") << gib << true
            << "Health check load failed 3 times in a row";
        QTest::newRow("memory below the limit")
            << QVariantMap{{"MinMemory", 512}} << lowLoad
            << QByteArray("MemTotal: 8000000 kB\nMemAvailable: 102400 kB\n") << true
            << "Health check memory failed 3 times in a row";
        QTest::newRow("stale heartbeat file")
            << QVariantMap{{"HeartbeatFiles", "%DIR%/old"}, {"HeartbeatMaxAge", 60}} << lowLoad
            << gib << true << "Health check heartbeat %DIR%/old failed 3 times in a row";
        QTest::newRow("repair that does not help")
            << QVariantMap{{"Command", "/bin/false"}, {"RepairCommand", "touch %DIR%/repaired"}}
            << lowLoad << gib << true
            << "Health checks failed 3 times in a row: running the repair";
        QTest::newRow("repair that helps")
            << QVariantMap{{"Command", "test -e %DIR%/repaired"},
                           {"RepairCommand", "touch %DIR%/repaired"}}
            << lowLoad << gib << false << "Health checks pass again after 3 failed rounds";
        QTest::newRow("missing program")
            << QVariantMap{{"Command", "/no/such/check"}} << lowLoad << gib << false
            << "Health check configuration error: command: program \"/no/such/check\"";
        QTest::newRow("healthy") << QVariantMap{{"Command", "/bin/true"},
                                                {"MaxLoad", 2},
                                                {"MinMemory", 100}}
                                 << lowLoad << gib << false
                                 << "Health checks every 0.1 s: command \"/bin/true\"";
    }
    void configurations()
    {
        QFETCH(QVariantMap, health);
        QFETCH(QByteArray, loadavg);
        QFETCH(QByteArray, meminfo);
        QFETCH(bool, held);
        QFETCH(QString, journal);
        journal.replace("%DIR%", dir.path());
        for (auto it = health.begin(); it != health.end(); ++it)
            it.value() = it.value().toString().replace("%DIR%", dir.path());
        QVERIFY(touch(dir.filePath("old"), 3600));
        QFile::remove(dir.filePath("repaired"));
        health.insert("Failures", 3);
        setHealth(health);
        if (!held && health.value("Command").toString().startsWith("/no/"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Health check configuration error: command"));

        health::Readings readings;
        readings.loadavg = dir.filePath("loadavg");
        readings.meminfo = dir.filePath("meminfo");
        writeFile(readings.loadavg, loadavg);
        writeFile(readings.meminfo, meminfo);
        BoardMonitor m(this->journal.get());
        m.healthChecks()->setReadings(readings);
        QSignalSpy heldSpy(m.healthChecks(), &HealthGuard::pingsHeldChanged);
        QSignalSpy rounds(m.healthChecks(), &HealthGuard::statusChanged);
        start(m);

        if (held) {
            QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
            noPingsFromNowOn();
        } else {
            // Well past the count: the pings went on all along.
            QTRY_VERIFY_WITH_TIMEOUT(rounds.count() >= 8, 10000);
            QVERIFY(heldSpy.isEmpty());
            QVERIFY(!m.healthStatus().pingsHeld);
            const hidsim::PingStats stats = fx.sim.pingStats();
            QVERIFY(stats.count >= 5);
            QVERIFY2(stats.largestMs < 1000, qPrintable(QString::number(stats.largestMs)));
        }
        const QStringList lines = fx.journalLines();
        QVERIFY2(
            !lines.filter(QRegularExpression("^" + QRegularExpression::escape(journal))).isEmpty(),
            qPrintable(lines.join('\n')));
        if (health.contains("RepairCommand")) {
            QVERIFY(QFile::exists(dir.filePath("repaired")));
            QCOMPARE(lines.filter("running the repair command").size(), 1);
        }
        if (health.value("Command").toString().startsWith("/no/"))
            QCOMPARE(m.healthStatus().configErrors.size(), 1);
    }

    // A heartbeat file that some service keeps touching, until it stops.
    void heartbeatStopsChanging()
    {
        const QString beat = dir.filePath("beat");
        QVERIFY(touch(beat));
        QTimer toucher;
        connect(&toucher, &QTimer::timeout, [&beat]() { touch(beat); });
        toucher.start(100);
        setHealth({{"HeartbeatFiles", beat}, {"HeartbeatMaxAge", 1}, {"Failures", 2}});
        BoardMonitor m(journal.get());
        QSignalSpy rounds(m.healthChecks(), &HealthGuard::statusChanged);
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(rounds.count() >= 15, 10000);
        QVERIFY(!m.pingsHeld());
        toucher.stop();
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        noPingsFromNowOn();
    }

    // A test command that takes 2 s (and passes) delays no ping.
    void slowCheckDelaysNoPing()
    {
        setHealth({{"Command", "/bin/sleep 2"}, {"Timeout", 5}});
        BoardMonitor m(journal.get());
        QSignalSpy rounds(m.healthChecks(), &HealthGuard::statusChanged);
        start(m);
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(rounds.count() >= 2, 10000);
        const hidsim::PingStats stats = fx.sim.pingStats();
        QVERIFY(stats.count >= 20);
        QVERIFY2(stats.largestMs < 1000, qPrintable(QString::number(stats.largestMs)));
        QVERIFY(m.healthStatus().ok);
    }

    // Stopping the program does not wait for a command to finish.
    void stopKillsARunningCommand()
    {
        setHealth({{"Command", "/bin/sleep 60"}, {"Timeout", 120}});
        BoardMonitor m(journal.get());
        start(m);
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        m.stop();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // With no check configured a round only looks for a configuration: the
    // faces are told once, then again when a check is configured, and then
    // at every round.
    void noChecksTellNothing()
    {
        setHealth({});
        BoardMonitor m(journal.get());
        QSignalSpy told(m.healthChecks(), &HealthGuard::statusChanged);
        start(m);
        QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, 5000);
        QTest::qWait(1000); // ten rounds of 0.1 s
        QCOMPARE(told.count(), 1);
        QVERIFY(!m.healthStatus().enabled);
        setHealth({{"Command", "/bin/true"}});
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().enabled, 5000);
        QVERIFY(m.healthStatus().ok);
        const int configured = told.count();
        QTRY_VERIFY_WITH_TIMEOUT(told.count() >= configured + 3, 5000);
        QVERIFY(!m.pingsHeld());

        // Back to none, then a check saved as an editor saves: a new file
        // put in place of the old one. No round runs meanwhile, so only the
        // watch on the settings file can notice it.
        setHealth({});
        QTRY_VERIFY_WITH_TIMEOUT(!m.healthStatus().enabled, 5000);
        const QString file = QSettings().fileName();
        QFile f(file + ".new");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Health]\nCommand=/bin/false\nFailures=1\nStartDelay=0\n");
        f.close();
        QVERIFY(::rename(QFile::encodeName(f.fileName()).constData(),
                         QFile::encodeName(file).constData()) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 5000);
    }

    // Observe mode reports the would-be hold (journal, status, a notice) and
    // never stops a ping.
    void observeNeverHolds()
    {
        setHealth({{"Command", "/bin/sh -c \"echo db down >&2; exit 1\""},
                   {"Failures", 2},
                   {"Mode", "observe"}});
        BoardMonitor m(journal.get());
        QSignalSpy held(m.healthChecks(), &HealthGuard::pingsHeldChanged);
        QSignalSpy notices(m.healthChecks(), &HealthGuard::notice);
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().wouldHold, 10000);
        const HealthStatus s = m.healthStatus();
        QVERIFY(s.observe);
        QVERIFY(!s.observeForced);
        QVERIFY(!s.pingsHeld);
        QCOMPARE(s.checks.value(0).reason, QStringLiteral("db down"));
        fx.sim.clearRecords();
        QTest::qWait(15 * kPoll);
        const hidsim::PingStats stats = fx.sim.pingStats();
        QVERIFY(stats.count >= 8);
        QVERIFY2(stats.largestMs < 1000, qPrintable(QString::number(stats.largestMs)));
        QVERIFY(held.isEmpty());
        QCOMPARE(notices.count(), 1);
        const QStringList lines = fx.journalLines();
        QVERIFY2(!lines
                      .filter("failed (1 of 2 in a row): \"/bin/sh -c \"echo db down >&2; exit "
                              "1\"\" exited with 1: db down")
                      .isEmpty(),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter("the pings would be held now; in observe mode they go on").size(), 1);
    }

    // The reboot action runs its command once, pings on for its timeout,
    // then holds. The reset record has the reboot, with its cause, on disk
    // before the command runs (the command itself looks).
    void rebootActionThenHold()
    {
        const QString log = dir.filePath("reboots");
        QFile::remove(log);
        const QString record = ResetRecord(ResetRecord::stateFolder()).path();
        QFile::remove(record);
        const QString script = dir.filePath("reboot.sh");
        QFile s(script);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(QStringLiteral("grep '\"action\":\"reboot\"' '%1' | grep -q 'command failed' && "
                               "echo r >> '%2'\n")
                    .arg(record, log)
                    .toUtf8());
        s.close();
        setHealth({{"Command", "/bin/false"},
                   {"Failures", 1},
                   {"Action", "reboot"},
                   {"RebootCommand", QStringLiteral("/bin/sh %1").arg(script)},
                   {"RebootTimeout", 1.5}});
        BoardMonitor m(journal.get());
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
        QVERIFY(!m.pingsHeld());
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        // The pings went on after the reboot command.
        QVERIFY(fx.sim.pingStats().count >= 5);
        QVERIFY(m.healthStatus().reboot);
        noPingsFromNowOn();
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("r\n"));
        QCOMPARE(fx.journalLines().filter("running the reboot command").size(), 1);
    }

    // No hold within the start delay; the failures are counted and shown.
    void startDelay()
    {
        setHealth({{"Command", "/bin/false"}, {"Failures", 1}, {"StartDelay", 2}});
        BoardMonitor m(journal.get());
        QElapsedTimer clock;
        clock.start();
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().failuresTotal >= 3, 5000);
        QVERIFY(m.healthStatus().startDelay);
        QVERIFY(!m.pingsHeld());
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fx.journalLines().filter("within the start delay of 2 s").size(), 1);
    }

    // More holds that ended in a reset than allowed within the window: observe
    // mode by itself, said loudly, until the settings change.
    void resetLoopCap()
    {
        setHealth({{"Command", "/bin/false"}, {"Failures", 1}});
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        BoardMonitor m(journal.get());
        m.healthChecks()->setResetHolds({now - 60000, now - 120000, now - 180000, now - 240000});
        QSignalSpy notices(m.healthChecks(), &HealthGuard::notice);
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().wouldHold, 10000);
        QVERIFY(m.healthStatus().observeForced);
        QCOMPARE(m.healthStatus().recentResets, 4);
        QVERIFY(!m.pingsHeld());
        QVERIFY(notices.count() >= 1);
        QVERIFY(!fx.journalLines().filter("switched to observe mode by themselves").isEmpty());
        QSettings().setValue("Health/Failures", 2);
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        QVERIFY(!m.healthStatus().observeForced);
        QCOMPARE(
            fx.journalLines().filter("the observe mode that the reset-loop cap set ends").size(),
            1);
    }

    // The cap counts the holds that ended in a reset as the reset record has
    // them from earlier runs: four within the hour, three allowed.
    void resetLoopCapFromTheRecord()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        {
            ResetRecord record(ResetRecord::stateFolder());
            QFile::remove(record.path());
            record.open(ResetRecord::bootId(), now.addSecs(-600));
            for (int minutes = 1; minutes <= 4; ++minutes) {
                resets::Entry found;
                found.at = now.addSecs(-60 * minutes + 5);
                found.action = resets::Action::Found;
                found.source = resets::Source::Health;
                found.trigger = resets::Action::Hold;
                found.about = now.addSecs(-60 * minutes);
                QVERIFY(record.append(found));
            }
            record.close(now);
        }
        setHealth({{"Command", "/bin/false"}, {"Failures", 1}});
        BoardMonitor m(journal.get());
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().wouldHold, 10000);
        QVERIFY(m.healthStatus().observeForced);
        QCOMPARE(m.healthStatus().recentResets, 4);
        QVERIFY(!m.pingsHeld());
        m.stop();
        // The next tests start without that history.
        QFile::remove(ResetRecord(ResetRecord::stateFolder()).path());
    }

    // A heartbeat file on a file system that hangs: the round fails at the
    // timeout, a command added later runs, and the stop does not wait.
    void hangingFileSystem()
    {
        const QString beat = dir.filePath("beat");
        QVERIFY(touch(beat));
        health::Readings readings;
        auto never = std::make_shared<std::promise<void>>();
        std::shared_future<void> hang = never->get_future().share();
        readings.stat = [hang](const char *, struct stat *) {
            hang.wait();
            return ENOENT;
        };
        setHealth({{"HeartbeatFiles", beat}, {"Timeout", 0.3}, {"Failures", 100}});
        BoardMonitor m(journal.get());
        m.healthChecks()->setReadings(readings);
        start(m);
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().failuresTotal >= 2, 10000);
        QVERIFY(!m.healthStatus().ok);
        QSettings().setValue("Health/Command", "/bin/true");
        QTRY_VERIFY_WITH_TIMEOUT(m.healthStatus().checks.size() == 2, 10000);
        QCOMPARE(m.healthStatus().checks.first().outcome, HealthCheckState::Passed);
        QElapsedTimer clock;
        clock.start();
        m.stop();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        never->set_value();
    }

    // The window says so, beside the channels.
    void windowShowsTheHold()
    {
        setHealth({{"Command", "/bin/false"}, {"Failures", 1}});
        Varnak w;
        w.monitor()->setPollInterval(kPoll);
        QVERIFY(MonitorFixture::scan(w, true));
        QTRY_VERIFY_WITH_TIMEOUT(
            MonitorFixture::status(w)->text().contains("Pings held by the health check"), 10000);
        QSettings().remove("Health");
        QTRY_VERIFY_WITH_TIMEOUT(
            !MonitorFixture::status(w)->text().contains("Pings held by the health check"), 10000);
    }

private:
    static void setHealth(const QVariantMap &values)
    {
        QSettings settings;
        settings.remove("Health");
        settings.setValue("Health/Interval", 0.1);
        settings.setValue("Health/StartDelay", 0);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue("Health/" + it.key(), it.value());
        settings.sync();
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void start(BoardMonitor &m)
    {
        m.setPollInterval(kPoll);
        QVERIFY(MonitorFixture::scan(m, true));
        QVERIFY(m.isPolling());
    }
    // A ping already on its way may land; none after that.
    void noPingsFromNowOn()
    {
        QTest::qWait(3 * kPoll);
        fx.sim.clearRecords();
        QTest::qWait(10 * kPoll);
        QCOMPARE(fx.sim.pingStats().count, 0);
    }

    MonitorFixture fx;
    QTemporaryDir dir;
    std::unique_ptr<QJournal> journal;
};

VARNAK_TEST_MAIN(TestHealthGate)
#include "tst_healthgate.moc"
