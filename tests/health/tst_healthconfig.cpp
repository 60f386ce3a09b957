// The "Health" settings as the program reads them: the documented defaults,
// settings that cannot be used, and the command splitter.
#include "health/healthconfig.h"
#include "testmain.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>

using health::Config;

// Tests health::load against the application's default QSettings store and health::splitExec on
// its own; each test writes keys through QSettings or straight into the store's file, then reads
// one Config back and checks its fields and its errors list.
class TestHealthConfig : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before every test function and before every data row, so a key left by one
    // row (a Command, say) can neither enable the checks nor add an error in the next.
    void init() { QSettings().clear(); }

    // Nothing set: every check off, nothing held; the documented figures.
    void defaults()
    {
        // The store was just cleared, so every field below is the value load uses when its key is
        // absent.
        const Config c = health::load(QSettings());
        QVERIFY(!c.enabled);
        QVERIFY(!c.command);
        QVERIFY(!c.repair);
        QCOMPARE(c.interval, 10.0);
        QCOMPARE(c.timeout, 5.0);
        QCOMPARE(c.failures, 3);
        QCOMPARE(c.maxLoad, 0.0);
        QCOMPARE(c.minMemory, 0.0);
        QVERIFY(c.heartbeatFiles.isEmpty());
        QCOMPARE(c.heartbeatMaxAge, 60.0);
        QCOMPARE(c.repairTimeout, 60.0);
        QCOMPARE(c.mode, health::Mode::Enforce);
        QCOMPARE(c.startDelay, 300.0);
        QCOMPARE(c.maxResets, 3);
        QCOMPARE(c.resetWindow, 3600.0);
        QCOMPARE(c.action, health::Action::Hold);
        // A reboot command is present even though the action is Hold; only a bad RebootCommand
        // leaves it empty (see badSettings).
        QVERIFY(c.reboot);
        QCOMPARE(c.reboot->program, QStringLiteral("systemctl"));
        QCOMPARE(c.reboot->arguments, QStringList{"reboot"});
        QCOMPARE(c.rebootTimeout, 120.0);
        // With no ResetCountFrom key the count starts from 0 ms since the epoch.
        QCOMPARE(c.resetCountFromMs, 0);
        QVERIFY(c.errors.isEmpty());
    }

    // Each key reaches its own field (two swapped keys fail here).
    void valuesReachTheirFields()
    {
        // Each key gets a value no other field has by default or here, so reading one key into
        // another's field changes a compared value.
        QSettings s;
        s.setValue("Health/Command", "/bin/true x");
        // Interval is given as text and Timeout as an int: both forms must reach the double
        // fields.
        s.setValue("Health/Interval", "0.25");
        s.setValue("Health/Timeout", 7);
        s.setValue("Health/MaxLoad", 4.5);
        s.setValue("Health/MinMemory", 256);
        s.setValue("Health/HeartbeatFiles", QStringList{"/run/a", "/run/b"});
        s.setValue("Health/HeartbeatMaxAge", 90);
        s.setValue("Health/Failures", 5);
        s.setValue("Health/RepairCommand", "/bin/echo fix");
        s.setValue("Health/RepairTimeout", 30);
        s.setValue("Health/Mode", "observe");
        s.setValue("Health/StartDelay", 0);
        s.setValue("Health/MaxResets", 7);
        s.setValue("Health/ResetWindow", 600);
        s.setValue("Health/Action", "reboot");
        s.setValue("Health/RebootCommand", "/bin/echo reboot now");
        s.setValue("Health/RebootTimeout", 45);
        // An ISO date with a trailing Z is read as UTC and kept in milliseconds since the epoch,
        // as computed at the comparison below.
        s.setValue("Health/ResetCountFrom", "2026-12-01T10:00:00Z");
        const Config c = health::load(s);
        QVERIFY(c.errors.isEmpty());
        // Setting Command alone is enough to turn the checks on.
        QVERIFY(c.enabled);
        QCOMPARE(c.command->program, QStringLiteral("/bin/true"));
        QCOMPARE(c.command->arguments, QStringList{"x"});
        QCOMPARE(c.interval, 0.25);
        QCOMPARE(c.timeout, 7.0);
        QCOMPARE(c.maxLoad, 4.5);
        QCOMPARE(c.minMemory, 256.0);
        QCOMPARE(c.heartbeatFiles, (QStringList{"/run/a", "/run/b"}));
        QCOMPARE(c.heartbeatMaxAge, 90.0);
        QCOMPARE(c.failures, 5);
        QCOMPARE(c.repair->program, QStringLiteral("/bin/echo"));
        QCOMPARE(c.repairTimeout, 30.0);
        QCOMPARE(c.mode, health::Mode::Observe);
        QCOMPARE(c.startDelay, 0.0);
        QCOMPARE(c.maxResets, 7);
        QCOMPARE(c.resetWindow, 600.0);
        QCOMPARE(c.action, health::Action::Reboot);
        // "/bin/echo reboot now" splits into program /bin/echo and the two arguments reboot and
        // now.
        QCOMPARE(c.reboot->arguments, (QStringList{"reboot", "now"}));
        QCOMPARE(c.rebootTimeout, 45.0);
        QCOMPARE(c.resetCountFromMs,
                 QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
    }

    // A setting that cannot be used is an error, never a check that fails:
    // the general ones fall back to their defaults, a check's own takes the
    // check out.
    void badSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("error");

        QTest::newRow("interval not a number") << "Health/Interval" << QVariant("soon") << true;
        // Interval bounds are traced from both sides: 0.1 and 86400 pass, 0, 0.09 and 86401 fail,
        // so the accepted range is 0.1 to 86400 seconds inclusive.
        QTest::newRow("interval zero") << "Health/Interval" << QVariant(0) << true;
        QTest::newRow("interval 0.1 is the least") << "Health/Interval" << QVariant(0.1) << false;
        QTest::newRow("interval below 0.1") << "Health/Interval" << QVariant(0.09) << true;
        QTest::newRow("interval of a day") << "Health/Interval" << QVariant(86400) << false;
        QTest::newRow("interval over a day") << "Health/Interval" << QVariant(86401) << true;
        QTest::newRow("timeout negative") << "Health/Timeout" << QVariant(-1) << true;
        QTest::newRow("failures zero") << "Health/Failures" << QVariant(0) << true;
        // Failures must be a whole number: the text "2.5" is an error, not rounded.
        QTest::newRow("failures a fraction") << "Health/Failures" << QVariant("2.5") << true;
        QTest::newRow("load negative") << "Health/MaxLoad" << QVariant(-1) << true;
        QTest::newRow("load zero is off") << "Health/MaxLoad" << QVariant(0) << false;
        QTest::newRow("memory not a number") << "Health/MinMemory" << QVariant("lots") << true;
        QTest::newRow("heartbeat age bad") << "Health/HeartbeatMaxAge" << QVariant("x") << true;
        QTest::newRow("command with a pipe") << "Health/Command" << QVariant("a | b") << true;
        QTest::newRow("repair unclosed quote")
            << "Health/RepairCommand" << QVariant("a \"b") << true;
        // Numbers no machine can meet, or none at all.
        QTest::newRow("load infinite") << "Health/MaxLoad" << QVariant("inf") << true;
        // 1e-300 is above zero yet rejected, while 0.01 is accepted; a tiny positive limit is not
        // taken as a working check.
        QTest::newRow("load below what is shown") << "Health/MaxLoad" << QVariant("1e-300") << true;
        QTest::newRow("load 0.01 is the least") << "Health/MaxLoad" << QVariant(0.01) << false;
        QTest::newRow("memory infinite") << "Health/MinMemory" << QVariant("inf") << true;
        QTest::newRow("memory not a number (nan)") << "Health/MinMemory" << QVariant("nan") << true;
        QTest::newRow("interval infinite") << "Health/Interval" << QVariant("inf") << true;
        QTest::newRow("mode unknown") << "Health/Mode" << QVariant("watch") << true;
        QTest::newRow("mode in capitals") << "Health/Mode" << QVariant("Observe") << false;
        QTest::newRow("action unknown") << "Health/Action" << QVariant("poweroff") << true;
        QTest::newRow("start delay 0") << "Health/StartDelay" << QVariant(0) << false;
        QTest::newRow("start delay negative") << "Health/StartDelay" << QVariant(-5) << true;
        QTest::newRow("max resets 0") << "Health/MaxResets" << QVariant(0) << false;
        QTest::newRow("max resets negative") << "Health/MaxResets" << QVariant(-1) << true;
        // 2592000 seconds is 30 days; one second more is an error.
        QTest::newRow("reset window of a month")
            << "Health/ResetWindow" << QVariant(2592000) << false;
        QTest::newRow("reset window over a month")
            << "Health/ResetWindow" << QVariant(2592001) << true;
        QTest::newRow("reboot timeout bad") << "Health/RebootTimeout" << QVariant("1h") << true;
        QTest::newRow("reboot command with a pipe")
            << "Health/RebootCommand" << QVariant("a | b") << true;
        QTest::newRow("reset count from not a date")
            << "Health/ResetCountFrom" << QVariant("yesterday") << true;
        // The 5000 extra characters also feed the size check at the end of badSettings: the error
        // must quote only part of the value.
        QTest::newRow("command over-long")
            << "Health/Command" << QVariant("/bin/true " + QString(5000, 'x')) << true;
    }
    void badSettings()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, error);
        QSettings s;
        // One working check beside the bad value.
        s.setValue("Health/HeartbeatFiles", "/run/beat");
        s.setValue(key, value);
        const Config c = health::load(s);
        // Exactly one error for a bad row and none for a good one: a bad value may not cascade
        // into a second error.
        QCOMPARE(c.errors.size(), error ? 1 : 0);
        QVERIFY(c.enabled);
        if (error)
            QVERIFY2(c.errors.first().contains(key.section('/', 1)), qPrintable(c.errors.first()));
        if (error && key == "Health/Interval")
            QCOMPARE(c.interval, 10.0);
        if (error && key == "Health/Failures")
            QCOMPARE(c.failures, 3);
        // A rejected limit leaves the load check off (0); an accepted one is kept as given, e.g.
        // 0.01 stays 0.01 and 0 stays 0.
        if (key == "Health/MaxLoad")
            QCOMPARE(c.maxLoad, error ? 0.0 : value.toDouble());
        // Every HeartbeatMaxAge row here is an error, and the files check is dropped rather than
        // run with a default age.
        if (key == "Health/HeartbeatMaxAge")
            QVERIFY(c.heartbeatFiles.isEmpty());
        if (key == "Health/Command")
            QVERIFY(!c.command);
        if (key == "Health/RepairCommand")
            QVERIFY(!c.repair);
        if (error && key == "Health/Mode")
            QCOMPARE(c.mode, health::Mode::Enforce);
        // "Observe" in capitals still selects Observe, so mode names are matched regardless of
        // case.
        if (!error && key == "Health/Mode")
            QCOMPARE(c.mode, health::Mode::Observe);
        // A bad reboot command is not replaced by the default systemctl reboot; it is left empty.
        if (key == "Health/RebootCommand")
            QVERIFY(!c.reboot);
        // An error quotes a bad value, never all of it.
        for (const QString &e : c.errors)
            QVERIFY2(e.size() < 400, qPrintable(QString::number(e.size())));
    }

    // The settings file as an admin writes it. The INI layer takes off double
    // quotes that do not wrap the whole value and makes a list at a comma:
    // the program must not run a command or take a number other than the one
    // written.
    void settingsFileText_data()
    {
        // These lines are written after a "[Health]" header into the file behind QSettings.
        QTest::addColumn<QByteArray>("lines"); // of the [Health] group
        QTest::addColumn<QString>("error");    // part of the one error; empty: none
        QTest::addColumn<QStringList>("command");

        // The INI layer hands back /usr/bin/test -e /tmp/d x without its quotes; load detects this
        // and rejects the command instead of running different arguments.
        QTest::newRow("quotes taken off a path")
            << QByteArray("Command=/usr/bin/test -e \"/tmp/d x\"\n") << "took the double quotes off"
            << QStringList();
        QTest::newRow("quotes taken off a shell script")
            << QByteArray("Command=/bin/sh -c \"exit 1\"\n") << "took the double quotes off"
            << QStringList();
        // Wrapping the whole value in quotes and escaping the inner ones makes the INI layer
        // return /bin/sh -c "exit 1", which splits into three fields.
        QTest::newRow("quoted as the INI file wants it")
            << QByteArray("Command=\"/bin/sh -c \\\"exit 1\\\"\"\n") << ""
            << QStringList{"/bin/sh", "-c", "exit 1"};
        QTest::newRow("repair's quotes taken off")
            << QByteArray("HeartbeatFiles=/run/a\nRepairCommand=/bin/sh -c \"true\"\n")
            << "RepairCommand: the settings file took" << QStringList();
        // "1,5" reaches load as the list 1 and 5; load asks for a decimal point and leaves the
        // load check off, checked at the end of the test.
        QTest::newRow("decimal comma in a limit")
            << QByteArray("MaxLoad=1,5\n") << "write a decimal point" << QStringList();
        QTest::newRow("decimal comma in the interval")
            << QByteArray("Command=/bin/true\nInterval=0,5\n") << "write a decimal point"
            << QStringList{"/bin/true"};
        // A 200000-character value must yield an error mentioning its length while the message
        // stays under 600 characters.
        QTest::newRow("over-long command") << "Command=/bin/true " + QByteArray(200000, 'y') + "\n"
                                           << "characters long" << QStringList();
    }
    void settingsFileText()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, error);
        QFETCH(QStringList, command);
        // The default store's own file is overwritten so the text is read exactly as written, not
        // as QSettings would have escaped it.
        const QString file = QSettings().fileName();
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[Health]\n" + lines);
        }
        QSettings s;
        // sync makes the new QSettings read the file just written.
        s.sync();
        const Config c = health::load(s);
        if (error.isEmpty()) {
            QVERIFY2(c.errors.isEmpty(), qPrintable(c.errors.join('\n')));
        } else {
            QCOMPARE(c.errors.size(), 1);
            QVERIFY2(c.errors.first().contains(error), qPrintable(c.errors.first()));
            QVERIFY(c.errors.first().size() < 600);
        }
        // The command is compared as program plus arguments; no command compares as an empty list,
        // which is what every rejecting row expects.
        QCOMPARE(c.command ? QStringList(c.command->program) + c.command->arguments : QStringList(),
                 command);
        QVERIFY(c.enabled);
        // Only the decimal-comma Interval row starts this way; its interval falls back to the
        // 10-second default.
        if (lines.startsWith("Command=/bin/true\nInterval"))
            QCOMPARE(c.interval, 10.0);
        if (lines.startsWith("MaxLoad"))
            QCOMPARE(c.maxLoad, 0.0);
    }

    // An unquoted comma makes a list of the value in the settings file: the
    // command is put back together, not dropped.
    void commaInTheSettingsFile()
    {
        QSettings s;
        // A list value is what the INI layer returns for an unquoted "/bin/echo a, b"; load joins
        // the parts with ", " before splitting, giving the arguments "a," and "b".
        s.setValue("Health/Command", QStringList{"/bin/echo a", "b"});
        const Config c = health::load(s);
        QVERIFY(c.command);
        QCOMPARE(c.command->arguments, (QStringList{"a,", "b"}));
    }

    void splitExec_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields"); // empty: an error

        // Runs of spaces and tabs separate fields and leading or trailing blanks are dropped.
        QTest::newRow("words") << "prog a  b" << QStringList{"prog", "a", "b"};
        QTest::newRow("tabs and edges") << "\tprog\ta " << QStringList{"prog", "a"};
        QTest::newRow("quoted space") << "prog \"a b\"" << QStringList{"prog", "a b"};
        QTest::newRow("escaped quote")
            << "prog \"say \\\"hi\\\"\"" << QStringList{"prog", "say \"hi\""};
        QTest::newRow("escaped dollar backtick backslash")
            << "prog \"\\$x \\`y\\` \\\\z\"" << QStringList{"prog", "$x `y` \\z"};
        // Shell characters, apostrophes included, are literal inside double quotes but rejected
        // outside them (rows pipe to apostrophes).
        QTest::newRow("reserved inside quotes")
            << "prog \"a | b; c > d & 'e' ~ * ? # ( )\""
            << QStringList{"prog", "a | b; c > d & 'e' ~ * ? # ( )"};
        QTest::newRow("empty quoted argument") << "prog \"\"" << QStringList{"prog", ""};
        // Outside quotes "%%" gives one "%", while a lone field code such as %f is an error;
        // inside quotes % is taken as it stands.
        QTest::newRow("percent") << "prog 50%%" << QStringList{"prog", "50%"};
        QTest::newRow("percent inside quotes") << "prog \"50%\"" << QStringList{"prog", "50%"};
        // A quoted part joins the unquoted text around it into one field.
        QTest::newRow("quoted part of a field")
            << "prog --name=\"a b\"" << QStringList{"prog", "--name=a b"};
        QTest::newRow("quoted program")
            << "\"/opt/my tools/check\" -q" << QStringList{"/opt/my tools/check", "-q"};

        QTest::newRow("unclosed quote") << "prog \"a" << QStringList();
        QTest::newRow("pipe") << "prog | grep x" << QStringList();
        QTest::newRow("and") << "prog && other" << QStringList();
        QTest::newRow("semicolon") << "prog; other" << QStringList();
        QTest::newRow("variable") << "echo $HOME" << QStringList();
        QTest::newRow("apostrophes") << "sh -c 'exit 1'" << QStringList();
        QTest::newRow("backslash outside quotes") << "prog a\\ b" << QStringList();
        QTest::newRow("redirection") << "prog >/dev/null" << QStringList();
        QTest::newRow("bad escape inside quotes") << "prog \"a\\n\"" << QStringList();
        QTest::newRow("field code") << "prog %f" << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("spaces") << "   " << QStringList();
        // An empty quoted program is rejected even though an empty quoted argument is allowed.
        QTest::newRow("empty program") << "\"\" a" << QStringList();
    }
    void splitExec()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        QString error;
        // On failure the split is empty and the error text is set; both are checked, so a
        // rejection must always explain itself.
        const std::optional<QStringList> split = health::splitExec(text, &error);
        if (fields.isEmpty()) {
            // If a bad text splits anyway, the fields joined by '|' are shown in the failure
            // message.
            QVERIFY2(!split, qPrintable(split ? split->join('|') : QString()));
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY2(split, qPrintable(error));
            QCOMPARE(*split, fields);
        }
    }
};

VARNAK_TEST_MAIN(TestHealthConfig)
#include "tst_healthconfig.moc"
