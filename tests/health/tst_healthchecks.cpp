// The checks one by one: commands (their reason, their timeout and all they
// started), the load and memory figures, heartbeat files judged by change on
// the monotonic clock, a file system that hangs.
#include "health/healthchecks.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include <sys/stat.h>

using health::Checker;
using health::Command;
using Outcome = HealthCheckState::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace
{

Command command(const QString &text)
{
    const QStringList fields = *health::splitExec(text);
    return Command{text, fields.first(), fields.mid(1)};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A process that still runs (a zombie waits only for its parent).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

} // namespace

class TestHealthChecks : public QObject
{
    Q_OBJECT

private slots:
    void commands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("detail");

        QTest::newRow("exit 0") << "/bin/true" << Outcome::Passed << "exited with 0";
        QTest::newRow("found in PATH") << "true" << Outcome::Passed << "exited with 0";
        QTest::newRow("arguments reach it") << "/bin/sh -c \"test \\\"\\$0\\\" = 'a b'\" \"a b\""
                                            << Outcome::Passed << "exited with 0";
        QTest::newRow("exit 3") << "/bin/sh -c \"exit 3\"" << Outcome::Failed << "exited with 3";
        QTest::newRow("killed by a signal")
            << "/bin/sh -c \"kill -9 \\$\\$\"" << Outcome::Failed << "signal";
        QTest::newRow("missing program")
            << "/no/such/program" << Outcome::ConfigError << "does not exist";
        QTest::newRow("not in PATH")
            << "varnak-no-such-check" << Outcome::ConfigError << "not found in PATH";
        QTest::newRow("a folder") << "/tmp" << Outcome::ConfigError << "not an executable";
    }
    void commands()
    {
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        QFETCH(QString, detail);
        const HealthCheckState s = Checker::runCommand("command", command(text), 10);
        QCOMPARE(s.outcome, outcome);
        QVERIFY2(s.detail.contains(detail), qPrintable(s.detail));
    }

    // A file without the execute bit is a mistake in the settings.
    void notExecutable()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("check.sh");
        QVERIFY(writeFile(path, "#!/bin/sh\nexit 0\n"));
        QCOMPARE(Checker::runCommand("command", command(path), 10).outcome, Outcome::ConfigError);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(Checker::runCommand("command", command(path), 10).outcome, Outcome::Passed);
    }

    // A command that hangs is killed at its timeout and counts as failed; so
    // is what it started (a script's children).
    void hangKilledAtTimeout()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("child.pid");
        const Command hang =
            command(QStringLiteral("/bin/sh -c \"sleep 60 & echo \\$! > %1; wait\"").arg(pidFile));
        QElapsedTimer clock;
        clock.start();
        const HealthCheckState s = Checker::runCommand("command", hang, 0.5);
        const qint64 took = clock.elapsed();
        QCOMPARE(s.outcome, Outcome::Failed);
        QVERIFY2(s.detail.contains("killed"), qPrintable(s.detail));
        QVERIFY2(took >= 450 && took < 10000, qPrintable(QString::number(took)));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 child = f.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!running(child), 5000);
    }

    // Stopping the program cuts a running command short.
    void cancelStopsACommand()
    {
        health::Cancel cancel;
        QTimer::singleShot(200, [&cancel]() { cancel.cancel(); });
        QElapsedTimer clock;
        clock.start();
        // The timer fires from this thread's event loop: run the command on another.
        HealthCheckState s;
        std::thread t(
            [&]() { s = Checker::runCommand("command", command("/bin/sleep 60"), 60, &cancel); });
        QTRY_VERIFY_WITH_TIMEOUT(cancel.cancelled(), 5000);
        t.join();
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(s.outcome, Outcome::Failed);
    }

    // Whatever a command started dies with it at the timeout, also a process
    // that left its group or session, or was orphaned there.
    void escapedProcessesDieAtTimeout_data()
    {
        QTest::addColumn<QString>("script"); // writes the escaped pid to $1
        QTest::newRow("a new session") << "setsid sleep 60 & echo $! > \"$1\"; wait";
        QTest::newRow("a new process group") << "set -m; sleep 60 & echo $! > \"$1\"; set +m; wait";
        QTest::newRow("orphaned in a new session")
            << "setsid sh -c 'sleep 60 & echo $! > \"$0\"' \"$1\"; sleep 60";
    }
    void escapedProcessesDieAtTimeout()
    {
        QFETCH(QString, script);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("escaped.pid");
        const QString scriptFile = dir.filePath("check.sh");
        QVERIFY(writeFile(scriptFile, "#!/bin/sh\n" + script.toUtf8() + "\n"));
        QFile::setPermissions(scriptFile, QFile::ReadOwner | QFile::ExeOwner);
        const HealthCheckState s = Checker::runCommand(
            "command", command(QStringLiteral("%1 %2").arg(scriptFile, pidFile)), 1);
        QCOMPARE(s.outcome, Outcome::Failed);
        QVERIFY2(s.detail.contains("killed"), qPrintable(s.detail));
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 escaped = f.readAll().trimmed().toLongLong();
        QVERIFY(escaped > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!running(escaped), 5000);
    }

    // A failed command says why: the first line of its standard error,
    // bounded; what follows is read and dropped, so that a talkative command
    // never blocks on a full pipe.
    void reason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("first line")
            << "/bin/sh -c \"echo out; echo 'no route to db' >&2; echo more >&2; exit 2\""
            << Outcome::Failed << "no route to db";
        QTest::newRow("nothing on standard error")
            << "/bin/sh -c \"echo out; exit 1\"" << Outcome::Failed << "";
        QTest::newRow("a long line is cut")
            << "/bin/sh -c \"head -c 5000 /dev/zero | tr '\\\\000' x >&2; exit 1\""
            << Outcome::Failed << QString(200, 'x') + "...";
        QTest::newRow("megabytes on standard error, then success")
            << "/bin/sh -c \"head -c 3000000 /dev/zero >&2\"" << Outcome::Passed << "";
        QTest::newRow("killed at the timeout keeps what it said")
            << "/bin/sh -c \"echo stuck >&2; exec sleep 60\"" << Outcome::Failed << "stuck";
    }
    void reason()
    {
        QFETCH(QString, text);
        QFETCH(Outcome, outcome);
        QFETCH(QString, reason);
        const HealthCheckState s = Checker::runCommand("command", command(text), 2);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.reason, reason);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("loadavg"); // empty: no such file
        QTest::addColumn<double>("max");
        QTest::addColumn<Outcome>("outcome");

        QTest::newRow("below") << QByteArray("0.50 0.40 0.30 1/100 123\n") << 1.0
                               << Outcome::Passed;
        QTest::newRow("at the limit")
            << QByteArray("2.00 9.00 9.00 1/100 123\n") << 2.0 << Outcome::Passed;
        QTest::newRow("above") << QByteArray("2.01 0.10 0.10 1/100 123\n") << 2.0
                               << Outcome::Failed;
        // The 1-minute figure, not the 5- or 15-minute one.
        QTest::newRow("only later figures high")
            << QByteArray("0.10 8.00 8.00 1/100 1\n") << 2.0 << Outcome::Passed;
        QTest::newRow("garbage") << QByteArray("high\n") << 2.0 << Outcome::ConfigError;
        QTest::newRow("no file") << QByteArray() << 2.0 << Outcome::ConfigError;
    }
    void load()
    {
        QFETCH(QByteArray, loadavg);
        QFETCH(double, max);
        QFETCH(Outcome, outcome);
        QTemporaryDir dir;
        health::Readings readings;
        readings.loadavg = dir.filePath("loadavg");
        if (!loadavg.isEmpty())
            QVERIFY(writeFile(readings.loadavg, loadavg));
        const HealthCheckState s = Checker(readings).load(max);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.name, QStringLiteral("load"));
    }

    void memory_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<double>("minMiB");
        QTest::addColumn<Outcome>("outcome");

        const QByteArray gib = "MemTotal:  8000000 kB\nMemFree:  4 kB\nMemAvailable:  1048576 kB\n";
        QTest::newRow("above") << gib << 512.0 << Outcome::Passed;
        QTest::newRow("at the limit") << gib << 1024.0 << Outcome::Passed;
        QTest::newRow("below") << gib << 1025.0 << Outcome::Failed;
        // A limit the machine can never meet is a mistake, never a failure.
        QTest::newRow("above the total") << gib << 7813.0 << Outcome::ConfigError;
        QTest::newRow("just below the total") << gib << 7812.0 << Outcome::Failed;
        QTest::newRow("no MemAvailable") << QByteArray("MemTotal: 8000000 kB\nMemFree: 9000 kB\n")
                                         << 1.0 << Outcome::ConfigError;
        QTest::newRow("no file") << QByteArray() << 1.0 << Outcome::ConfigError;
    }
    void memory()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(double, minMiB);
        QFETCH(Outcome, outcome);
        QTemporaryDir dir;
        health::Readings readings;
        readings.meminfo = dir.filePath("meminfo");
        if (!meminfo.isEmpty())
            QVERIFY(writeFile(readings.meminfo, meminfo));
        const HealthCheckState s = Checker(readings).memory(minMiB);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.name, QStringLiteral("memory"));
    }

    void heartbeat_data()
    {
        QTest::addColumn<int>("ageSeconds"); // -1: no such file
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("fresh") << 0 << Outcome::Passed;
        QTest::newRow("within") << 50 << Outcome::Passed;
        QTest::newRow("stale") << 70 << Outcome::Failed;
        QTest::newRow("from the future") << -3600 << Outcome::Passed; // and said so
        QTest::newRow("missing") << -1 << Outcome::ConfigError;
    }
    void heartbeat()
    {
        QFETCH(int, ageSeconds);
        QFETCH(Outcome, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath("beat");
        if (ageSeconds != -1) {
            QVERIFY(writeFile(path, "x"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                  QFileDevice::FileModificationTime));
        }
        const HealthCheckState s = Checker().heartbeat(path, 60, 5);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.name, "heartbeat " + path);
        QCOMPARE(s.detail.contains("in the future"), ageSeconds < 0 && ageSeconds != -1);
    }

    // Heartbeat files are judged by whether they changed, timed on the
    // monotonic clock: a step of the wall clock neither holds a healthy
    // machine nor hides a dead writer. Each round (10 s apart on both clocks,
    // largest age 25 s) first does its letters: c change the file, w step the
    // wall clock a day forward, b a day back, d delete the file, n create it,
    // f date it an hour ahead, o an hour back. Outcomes: P passed, F failed,
    // E configuration error.
    void heartbeatByChange_data()
    {
        QTest::addColumn<QStringList>("rounds");
        QTest::addColumn<QString>("outcomes");
        QTest::newRow("changing") << QStringList{"c", "c", "c", "c"} << "PPPP";
        QTest::newRow("stops changing") << QStringList{"c", "", "", "", ""} << "PPPFF";
        QTest::newRow("a day forward, still changing")
            << QStringList{"c", "wc", "c", "c"} << "PPPP";
        QTest::newRow("a day forward, fresh file") << QStringList{"c", "w"} << "PP";
        QTest::newRow("a day back hides no dead writer")
            << QStringList{"c", "b", "", "", ""} << "PPPFF";
        QTest::newRow("dated in the future, then unchanged")
            << QStringList{"f", "", "", ""} << "PPPF";
        QTest::newRow("stale at first sight") << QStringList{"o"} << "F";
        QTest::newRow("seen, then gone") << QStringList{"c", "d", ""} << "PFF";
        QTest::newRow("never seen") << QStringList{"d", ""} << "EE";
        QTest::newRow("created later, then gone") << QStringList{"d", "n", "d"} << "EPF";
    }
    void heartbeatByChange()
    {
        QFETCH(QStringList, rounds);
        QFETCH(QString, outcomes);
        QTemporaryDir dir;
        const QString path = dir.filePath("beat");
        QVERIFY(writeFile(path, "x"));
        qint64 mono = 1000000;
        qint64 wallShift = 0;
        const qint64 realStart = QDateTime::currentMSecsSinceEpoch();
        health::Readings readings;
        readings.monotonicMs = [&mono]() { return mono; };
        readings.utcMs = [&]() { return realStart + (mono - 1000000) + wallShift; };
        Checker checker(readings);
        auto dateFile = [&](qint64 offsetMs) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(readings.utcMs() + offsetMs),
                                  QFileDevice::FileModificationTime));
        };
        QString seen;
        for (const QString &round : rounds) {
            for (QChar a : round) {
                if (a == 'c') {
                    QFile f(path);
                    QVERIFY(f.open(QIODevice::Append));
                    f.write("x");
                } else if (a == 'w') {
                    wallShift += 86400000;
                } else if (a == 'b') {
                    wallShift -= 86400000;
                } else if (a == 'd') {
                    QFile::remove(path);
                } else if (a == 'n') {
                    QVERIFY(writeFile(path, "new"));
                } else if (a == 'f') {
                    dateFile(3600000);
                } else if (a == 'o') {
                    dateFile(-3600000);
                }
            }
            const HealthCheckState s = checker.heartbeat(path, 25, 5);
            seen += "PFE"[s.outcome];
            if (round.contains('f'))
                QVERIFY2(s.detail.contains("in the future"), qPrintable(s.detail));
            if (s.outcome == Outcome::Failed && seen.count('P') && !QFile::exists(path))
                QVERIFY2(s.detail.contains("is gone"), qPrintable(s.detail));
            mono += 10000;
        }
        QCOMPARE(seen, outcomes);
    }

    // A file system whose stat hangs holds neither the round nor a stop: the
    // check fails at its timeout, the hanging stat is not repeated, and its
    // answer, when it comes, is taken.
    void hangingFileSystem()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("beat");
        QVERIFY(writeFile(path, "x"));
        auto answer = std::make_shared<std::promise<void>>();
        std::shared_future<void> answered = answer->get_future().share();
        auto calls = std::make_shared<std::atomic<int>>(0);
        health::Readings readings;
        readings.stat = [answered, calls](const char *file, struct stat *st) {
            if (++*calls == 1)
                answered.wait();
            return ::stat(file, st) == 0 ? 0 : errno;
        };
        Checker checker(readings);
        QElapsedTimer clock;
        clock.start();
        HealthCheckState s = checker.heartbeat(path, 60, 0.3);
        QCOMPARE(s.outcome, Outcome::Failed);
        QVERIFY2(s.detail.contains("no answer"), qPrintable(s.detail));
        QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 5000,
                 qPrintable(QString::number(clock.elapsed())));

        // Cancelled (varnak stops): the wait ends at once, whatever the timeout.
        health::Cancel cancel;
        QTimer::singleShot(100, [&cancel]() { cancel.cancel(); });
        clock.restart();
        std::thread t([&]() { s = checker.heartbeat(path, 60, 3600, &cancel); });
        QTRY_VERIFY_WITH_TIMEOUT(cancel.cancelled(), 5000);
        t.join();
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(s.outcome, Outcome::Failed);
        QCOMPARE(calls->load(), 1);

        answer->set_value();
        QTRY_COMPARE(checker.heartbeat(path, 60, 5).outcome, Outcome::Passed);
        QCOMPARE(checker.heartbeat(path, 60, 5).outcome, Outcome::Passed);
        QVERIFY(calls->load() >= 2);
    }

    // A round takes every configured check; a check that cannot run is listed
    // as a configuration error and does not make the round fail.
    void roundKeepsErrorsApart()
    {
        QTemporaryDir dir;
        health::Readings readings;
        readings.loadavg = dir.filePath("loadavg");
        QVERIFY(writeFile(readings.loadavg, "9.5 1 1 1/1 1\n"));
        health::Config c;
        c.command = command("/no/such/check");
        c.maxLoad = 1;
        c.repair = command("/no/such/repair");
        health::Round r = Checker(readings).run(c);
        QCOMPARE(r.results.size(), 2);
        QVERIFY(r.failed());
        QCOMPARE(r.failedChecks(), QStringLiteral("load"));
        QCOMPARE(r.configErrors.size(), 2);
        QVERIFY(!r.repairUsable);

        c.maxLoad = 20;
        r = Checker(readings).run(c);
        QVERIFY(!r.failed());
    }
};

VARNAK_TEST_MAIN(TestHealthChecks)
#include "tst_healthchecks.moc"
