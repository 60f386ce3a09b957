// varnak --check-health, the built program: each result, what would happen,
// the exit code (0 healthy, 1 not, 2 configuration error); no display, no
// ping, no instance guard.
#include "sim/simcontrol.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

namespace
{

struct Run {
    int code = -1;
    QString out;
};

Run checkHealth()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QLatin1String(name));
    // The simulated board: a ping would land in its record.
    env.insert("LD_PRELOAD", VARNAK_SIMLIB);
    env.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(VARNAK_BINARY, {"--check-health"});
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        run.code = process.exitCode();
    return run;
}

} // namespace

class TestCheckHealth : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data()
    {
        QTest::addColumn<QVariantMap>("health");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines"); // the output holds each, in order

        QTest::newRow("nothing configured")
            << QVariantMap() << 0
            << QStringList{"No health check is configured: pings are never held."};
        QTest::newRow("healthy") << QVariantMap{{"Command", "/bin/true"}} << 0
                                 << QStringList{"PASS  command: \"/bin/true\" exited with 0",
                                                "command runs: \"/bin/true\"",
                                                "Healthy: varnak would go on pinging."};
        QTest::newRow("failing")
            << QVariantMap{{"Command", "/bin/sh -c \"echo from the check; exit 4\""},
                           {"Failures", 5},
                           {"Interval", 7}}
            << 1
            << QStringList{"from the check", "FAIL  command:", "exited with 4",
                           "command runs: \"/bin/sh\" \"-c\" \"echo from the check; exit 4\"",
                           "Not healthy (command). After 5 failed rounds in a row, one every 7 s, "
                           "varnak would hold the pings"};
        QTest::newRow("failing, with a repair")
            << QVariantMap{{"Command", "/bin/false"}, {"RepairCommand", "/bin/true"}} << 1
            << QStringList{"repair runs: \"/bin/true\"",
                           "After 3 failed rounds in a row, one every 10 s, varnak would run the "
                           "repair command"};
        QTest::newRow("hangs, killed at the timeout")
            << QVariantMap{{"Command", "/bin/sleep 60"}, {"Timeout", 0.5}} << 1
            << QStringList{"FAIL  command: \"/bin/sleep 60\" did not finish within 0.5 s and was "
                           "killed"};
        QTest::newRow("missing program")
            << QVariantMap{{"Command", "/no/such/check"}} << 2
            << QStringList{"ERROR command: program \"/no/such/check\" does not exist",
                           "Configuration errors: those checks would be ignored"};
        QTest::newRow("bad setting")
            << QVariantMap{{"Command", "/bin/true"}, {"Interval", "often"}} << 2
            << QStringList{"PASS  command", "ERROR Health/Interval is \"often\""};
        QTest::newRow("missing repair program")
            << QVariantMap{{"Command", "/bin/true"}, {"RepairCommand", "no-such-repair-tool"}} << 2
            << QStringList{"ERROR repair: program \"no-such-repair-tool\" is not found in PATH"};
        // A configuration error comes first: fix the settings, then judge.
        QTest::newRow("failing and misconfigured")
            << QVariantMap{{"Command", "/bin/false"}, {"MinMemory", "plenty"}} << 2
            << QStringList{"FAIL  command", "ERROR Health/MinMemory"};
        QTest::newRow("shell syntax")
            << QVariantMap{{"Command", "pg_isready && true"}} << 2
            << QStringList{"ERROR Health/Command \"pg_isready && true\": '&' must be inside double "
                           "quotes (the command runs without a shell)"};
    }
    void exitCodes()
    {
        QFETCH(QVariantMap, health);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        {
            QSettings settings;
            settings.clear();
            for (auto it = health.begin(); it != health.end(); ++it)
                settings.setValue("Health/" + it.key(), it.value());
        }
        hidsim::Controller sim;
        sim.plug(hidsim::Device::torva("t", QStringLiteral("SN-CHECK")));
        sim.clearRecords();

        QElapsedTimer clock;
        clock.start();
        const Run run = checkHealth();
        QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + "\n" + run.out));
        int from = 0;
        for (const QString &line : lines) {
            const int at = run.out.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable("missing: " + line + "\n" + run.out));
            from = at;
        }
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(sim.records().isEmpty()); // not even a search
    }
};

VARNAK_TEST_MAIN(TestCheckHealth)
#include "tst_checkhealth.moc"
