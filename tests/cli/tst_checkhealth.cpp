// varnak --check-health, the built program: each result, what would happen,
// the exit code (0 healthy, 1 not, 2 configuration error); no display, no
// ping, no instance guard.
#include "sim/simcontrol.h"
#include "testmain.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QProcess>
#include <QSettings>
#include <unistd.h>

namespace
{

// Exit code and merged output of one run; code stays -1 when the run timed out or did not exit
// normally.
struct Run {
    int code = -1;
    QString out;
};

// The default arguments check against no unit, so the checks run in this process's own
// environment; pathFirst goes in front of PATH so that stub programs shadow the real ones.
Run checkHealth(const QStringList &arguments = {"--check-health", "--unit", "none"},
                const QString &pathFirst = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!pathFirst.isEmpty())
        env.insert("PATH", pathFirst + ":" + env.value("PATH"));
    // Without these display variables the program must work with no graphical session at all.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QLatin1String(name));
    // The simulated board: a ping would land in its record.
    env.insert("LD_PRELOAD", VARNAK_SIMLIB);
    // The sanitizer would otherwise object to the preloaded library coming before its runtime;
    // leak reports are turned off too.
    env.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    process.setProcessEnvironment(env);
    // One merged stream keeps the program's lines and the check's own output in the order they
    // were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(VARNAK_BINARY, arguments);
    Run run;
    // After 30 s the process is killed and reaped, and the Run comes back with code -1.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = QString::fromUtf8(process.readAll());
    // A crash is not a normal exit, so code stays -1 and the row fails, showing the output.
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

        // Each row's map becomes keys of the Health group; the listed lines must appear in this
        // order.
        QTest::newRow("nothing configured")
            << QVariantMap() << 0
            << QStringList{"No health check is configured: pings are never held."};
        QTest::newRow("healthy") << QVariantMap{{"Command", "/bin/true"}} << 0
                                 << QStringList{"PASS  command: \"/bin/true\" exited with 0",
                                                "command runs: \"/bin/true\"",
                                                "Healthy: varnak would go on pinging."};
        // Failures and Interval reach the summary: 5 rounds, one every 7 s.
        QTest::newRow("failing")
            << QVariantMap{{"Command", "/bin/sh -c \"echo from the check; exit 4\""},
                           {"Failures", 5},
                           {"Interval", 7}}
            << 1
            << QStringList{"from the check", "FAIL  command:", "exited with 4",
                           "command runs: \"/bin/sh\" \"-c\" \"echo from the check; exit 4\"",
                           "Not healthy (command). After 5 failed rounds in a row, one every 7 s, "
                           "varnak would hold the pings"};
        // Without Failures and Interval, the summary shows 3 rounds and 10 s.
        QTest::newRow("failing, with a repair")
            << QVariantMap{{"Command", "/bin/false"}, {"RepairCommand", "/bin/true"}} << 1
            << QStringList{"repair runs: \"/bin/true\"",
                           "After 3 failed rounds in a row, one every 10 s, varnak would run the "
                           "repair command"};
        // A 0.5 s Timeout kills the 60 s sleep, so the run stays far below the 20 s limit checked
        // later.
        QTest::newRow("hangs, killed at the timeout")
            << QVariantMap{{"Command", "/bin/sleep 60"}, {"Timeout", 0.5}} << 1
            << QStringList{"FAIL  command: \"/bin/sleep 60\" did not finish within 0.5 s and was "
                           "killed"};
        // A configuration error gives exit code 2, even though the check itself fails.
        QTest::newRow("missing program")
            << QVariantMap{{"Command", "/no/such/check"}} << 2
            << QStringList{"ERROR command: program \"/no/such/check\" does not exist",
                           "Configuration errors: those checks would be ignored"};
        QTest::newRow("bad setting")
            << QVariantMap{{"Command", "/bin/true"}, {"Interval", "often"}} << 2
            << QStringList{"PASS  command", "ERROR Health/Interval is \"often\""};
        // A name without a slash is looked up in PATH.
        QTest::newRow("missing repair program")
            << QVariantMap{{"Command", "/bin/true"}, {"RepairCommand", "no-such-repair-tool"}} << 2
            << QStringList{"ERROR repair: program \"no-such-repair-tool\" is not found in PATH"};
        // A configuration error comes first: fix the settings, then judge.
        QTest::newRow("failing and misconfigured")
            << QVariantMap{{"Command", "/bin/false"}, {"MinMemory", "plenty"}} << 2
            << QStringList{"FAIL  command", "ERROR Health/MinMemory"};
        // Whatever the check writes to standard error follows the FAIL line after a colon.
        QTest::newRow("the reason on standard error")
            << QVariantMap{{"Command", "/bin/sh -c \"echo no db >&2; exit 3\""}} << 1
            << QStringList{
                   "FAIL  command: \"/bin/sh -c \"echo no db >&2; exit 3\"\" exited with 3: "
                   "no db"};
        // Observe mode still exits with 1; only the stated consequence changes.
        QTest::newRow("observe mode")
            << QVariantMap{{"Command", "/bin/false"}, {"Mode", "observe"}} << 1
            << QStringList{"Not healthy (command). In observe mode varnak reports it and goes on "
                           "pinging."};
        QTest::newRow("reboot action, start delay")
            << QVariantMap{{"Command", "/bin/false"},
                           {"Action", "reboot"},
                           {"RebootCommand", "/bin/true"},
                           {"RebootTimeout", 90},
                           {"StartDelay", 60}}
            << 1
            << QStringList{"reboot runs: \"/bin/true\"",
                           "varnak would run the reboot command, ping on for 90 s, then hold the "
                           "pings",
                           "Nothing is held within 60 s of varnak's start."};
        // Since no shell runs the command, an unquoted '&' is a configuration error.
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
            // Cleared and rewritten inside a scope, so the QSettings destructor writes the file
            // before the child program starts and reads it.
            settings.clear();
            for (auto it = health.begin(); it != health.end(); ++it)
                settings.setValue("Health/" + it.key(), it.value());
        }
        hidsim::Controller sim;
        // A simulated board is plugged in and its record cleared, so any device access by the run
        // would show up.
        sim.plug(hidsim::Device::torva("t", QStringLiteral("SN-CHECK")));
        sim.clearRecords();

        QElapsedTimer clock;
        clock.start();
        const Run run = checkHealth();
        QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + "\n" + run.out));
        int from = 0;
        // Each line is searched from the previous match, so order is enforced; from is set to the
        // start of the match, not its end, so two entries can sit in one output line, such as
        // "FAIL  command:" and "exited with 4".
        for (const QString &line : lines) {
            const int at = run.out.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable("missing: " + line + "\n" + run.out));
            from = at;
        }
        // The whole run, including the killed hang, stays under 20 s.
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(sim.records().isEmpty()); // not even a search
        // Without a unit, the output says the checks run here, as the current user.
        QVERIFY2(run.out.startsWith("Checks run here: as user "), qPrintable(run.out));
    }

    // Run by root for a unit (here with stand-ins for systemctl and
    // systemd-run), the pre-check runs itself again inside the unit's
    // sandbox: its user, environment and protections as systemctl reports
    // them, and the unit's own folders writable but never created or removed.
    // The check below passes here and fails "inside".
    void insideTheUnitsSandbox()
    {
        // Stub systemctl and systemd-run go here and come first on PATH.
        QTemporaryDir bin;
        const QString record = bin.filePath("systemd-run.args");
        // For any unit other than varnak-system.service the stub says the unit is not loaded;
        // otherwise it prints that unit's properties, including some that must not be passed on.
        writeScript(bin.filePath("systemctl"),
                    "#!/bin/sh\n"
                    "case \"$*\" in *varnak-system.service*) ;; *) echo LoadState=not-found; "
                    "exit 0;; esac\n"
                    "printf '%s\\n' LoadState=loaded User=varnak Group=varnak "
                    "'Environment=HOME=/var/lib/varnak XDG_CONFIG_HOME=/var/lib/varnak' "
                    "ProtectSystem=strict CapabilityBoundingSet= IPAddressDeny= "
                    "StateDirectory=varnak RuntimeDirectory=varnak 'DeviceAllow=char-hidraw rw' "
                    "SystemCallErrorNumber=2147483646 "
                    "ExecStart=/usr/bin/varnak\n");
        // The stub records its arguments one per line, drops everything up to and including "--",
        // and runs the rest with VARNAK_TEST_SANDBOX=1 set, which is what marks a run as "inside".
        writeScript(bin.filePath("systemd-run"),
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" > '" +
                        record.toUtf8() +
                        "'\n"
                        "while [ \"$1\" != -- ]; do shift; done; shift\n"
                        "VARNAK_TEST_SANDBOX=1 exec \"$@\"\n");
        {
            QSettings settings;
            settings.clear();
            // The check passes only while VARNAK_TEST_SANDBOX is empty: it passes here and fails
            // inside the stub sandbox.
            settings.setValue("Health/Command",
                              "/bin/sh -c \"test -z \\\"\\$VARNAK_TEST_SANDBOX\\\"\"");
        }
        const Run here = checkHealth({"--check-health", "--unit", "none"}, bin.path());
        QVERIFY2(here.code == 0, qPrintable(here.out));

        const Run inside =
            checkHealth({"--check-health", "--unit", "varnak-system.service"}, bin.path());
        QVERIFY2(inside.code == 1, qPrintable(inside.out));
        QVERIFY2(inside.out.startsWith("Checks run inside the sandbox of varnak-system.service, "
                                       "as user "),
                 qPrintable(inside.out));
        QVERIFY(inside.out.contains("FAIL  command"));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // Properties that must be passed on; the unit's folders arrive as ReadWritePaths with a
        // leading '-', which lets systemd skip a path that does not exist instead of creating it.
        for (const char *expected :
             {"--wait", "--pipe", "User=varnak", "Group=varnak",
              "Environment=HOME=/var/lib/varnak XDG_CONFIG_HOME=/var/lib/varnak",
              "ProtectSystem=strict", "CapabilityBoundingSet=", "DeviceAllow=char-hidraw rw",
              "ReadWritePaths=-/var/lib/varnak", "ReadWritePaths=-/run/varnak"})
            QVERIFY2(args.contains(expected),
                     qPrintable(QString(expected) + "\n" + args.join('\n')));
        // None of these properties may be passed on to the sandboxed run.
        for (const QString &line : args)
            QVERIFY2(!line.startsWith("RuntimeDirectory") && !line.startsWith("StateDirectory") &&
                         !line.startsWith("IPAddressDeny") && !line.startsWith("ExecStart") &&
                         !line.startsWith("SystemCallErrorNumber"),
                     qPrintable(line));
        const int dashes = args.indexOf("--");
        QVERIFY(dashes > 0);
        // Right after "--" comes the program path, which is skipped; the arguments that follow
        // switch the inner run to --in-unit.
        QCOMPARE(args.mid(dashes + 2),
                 (QStringList{"--check-health", "--in-unit", "varnak-system.service"}));

        // A unit that is not installed: said, and nothing runs.
        const Run missing = checkHealth({"--check-health", "--unit", "nosuch.service"}, bin.path());
        // An unknown unit is a configuration error, and the stub systemd-run is never reached.
        QCOMPARE(missing.code, 2);
        QVERIFY2(missing.out.contains("the systemd unit nosuch.service is not installed"),
                 qPrintable(missing.out));
    }

    // The same against a real systemd: a transient copy of a sandboxed unit,
    // a check that passes here and fails inside (the system is read-only
    // there). Needs systemd as PID 1 and root.
    void truthUnderSystemd()
    {
        // The skips go in order: a running systemd, then root, then systemd-run itself.
        if (!QFileInfo::exists("/run/systemd/system"))
            QSKIP("no running systemd (systemd is not PID 1 here): the real-systemd CI test "
                  "runs \"varnak --check-health\" against the installed unit");
        if (::geteuid() != 0)
            QSKIP("needs root to start a transient unit");
        if (QStandardPaths::findExecutable("systemd-run").isEmpty())
            QSKIP("systemd-run is not installed");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The process id keeps the unit name unique across test runs.
        const QString unit = QStringLiteral("varnak-truth-%1.service").arg(::getpid());
        const QString unitFile = "/run/systemd/system/" + unit;
        {
            QFile f(unitFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // ProtectSystem=strict makes /etc read-only inside the unit, and XDG_CONFIG_HOME
            // points its settings at the temporary folder.
            f.write("[Service]\nExecStart=/bin/true\nProtectSystem=strict\n"
                    "Environment=XDG_CONFIG_HOME=" +
                    home.path().toUtf8() + "\n");
        }
        QDir(home.path()).mkpath("tolsen.example");
        {
            QFile f(home.filePath("tolsen.example/varnak.conf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The check tests whether /etc is writable: true for root outside, false under
            // ProtectSystem=strict.
            f.write("[Health]\nCommand=\"/bin/sh -c \\\"test -w /etc\\\"\"\n");
        }
        // systemd must be reloaded to see the new unit file.
        QProcess::execute("systemctl", {"daemon-reload"});
        QProcess outside;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        outside.setProcessEnvironment(env);
        outside.start(VARNAK_BINARY, {"--check-health", "--unit", "none"});
        QVERIFY(outside.waitForFinished(30000));
        const QString outsideText = QString::fromUtf8(outside.readAll());
        QProcess inside;
        inside.setProcessEnvironment(env);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(VARNAK_BINARY, {"--check-health", "--unit", unit});
        QVERIFY(inside.waitForFinished(60000));
        const QString insideText = QString::fromUtf8(inside.readAll());
        // The unit file is removed and systemd reloaded before the checks, so a failing check does
        // not leave the unit behind.
        QFile::remove(unitFile);
        QProcess::execute("systemctl", {"daemon-reload"});
        QVERIFY2(outside.exitCode() == 0, qPrintable(outsideText));
        QVERIFY2(inside.exitCode() == 1, qPrintable(insideText));
        QVERIFY(insideText.contains("Checks run inside the sandbox of " + unit));
    }

    // varnak --reset-health: earlier resets stop counting from now on.
    void resetHealth()
    {
        QSettings().clear();
        // One second of slack on each side of the time the reset stores.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const Run run = checkHealth({"--reset-health", "--unit", "none"});
        QVERIFY2(run.code == 0, qPrintable(run.out));
        QSettings settings;
        // Re-reads the file the child program wrote.
        settings.sync();
        const QDateTime from =
            QDateTime::fromString(settings.value("Health/ResetCountFrom").toString(), Qt::ISODate);
        QVERIFY2(from.isValid() && from >= before &&
                     from <= QDateTime::currentDateTimeUtc().addSecs(1),
                 qPrintable(settings.value("Health/ResetCountFrom").toString()));
        QVERIFY(run.out.contains("no longer count towards Health/MaxResets"));
    }

private:
    static void writeScript(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        // Executable by its owner, so the stubs can run through PATH.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

VARNAK_TEST_MAIN(TestCheckHealth)
#include "tst_checkhealth.moc"
