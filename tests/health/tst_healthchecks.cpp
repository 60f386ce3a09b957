// The checks one by one and the rule that decides when pings are held.
#include "health/healthchecks.h"
#include "health/healthgate.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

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
        std::atomic<bool> cancel{false};
        QTimer::singleShot(200, [&cancel]() { cancel = true; });
        QElapsedTimer clock;
        clock.start();
        // The timer fires from this thread's event loop: run the command on another.
        HealthCheckState s;
        std::thread t(
            [&]() { s = Checker::runCommand("command", command("/bin/sleep 60"), 60, &cancel); });
        QTRY_VERIFY_WITH_TIMEOUT(cancel.load(), 5000);
        t.join();
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(s.outcome, Outcome::Failed);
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
        QTest::newRow("from the future") << -3600 << Outcome::Passed;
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
        const HealthCheckState s = Checker::heartbeat(path, 60);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.name, "heartbeat " + path);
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

    // The gate, round by round: F a failed round, P one that passed. Steps:
    // . nothing, R run the repair, H hold, U release, E a streak that ended
    // without a hold.
    void gate_data()
    {
        QTest::addColumn<QString>("rounds");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("repair");
        QTest::addColumn<QString>("steps");

        QTest::newRow("held at the count") << "FFF" << 3 << false << "..H";
        QTest::newRow("a pass ends the streak") << "FFPFF" << 3 << false << "..E..";
        QTest::newRow("stays held, one pass releases") << "FFFFFP" << 3 << false << "..H..U";
        QTest::newRow("count of one") << "FPF" << 1 << false << "HUH";
        QTest::newRow("repair, then held") << "FFFF" << 3 << true << "..RH";
        QTest::newRow("repair that helps") << "FFFP" << 3 << true << "..RE";
        QTest::newRow("one repair per streak") << "FFFFPFFFF" << 3 << true << "..RHU..RH";
        QTest::newRow("healthy") << "PPP" << 3 << true << "...";
    }
    void gate()
    {
        QFETCH(QString, rounds);
        QFETCH(int, failures);
        QFETCH(bool, repair);
        QFETCH(QString, steps);
        health::Gate g;
        QString seen;
        for (QChar r : rounds) {
            const health::Gate::Step s = g.feed(r == 'F', failures, repair);
            seen += s.runRepair ? 'R' : s.hold ? 'H' : s.release ? 'U' : s.endedStreak ? 'E' : '.';
        }
        QCOMPARE(seen, steps);
        QCOMPARE(g.failuresTotal(), quint64(rounds.count('F')));
        QCOMPARE(g.held(), steps.lastIndexOf('H') > steps.lastIndexOf('U'));
    }
};

VARNAK_TEST_MAIN(TestHealthChecks)
#include "tst_healthchecks.moc"
