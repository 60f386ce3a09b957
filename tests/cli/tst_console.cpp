// The program started without a display: help, version, the command-line
// errors, the command-line flash and a settings reset run on a
// QCoreApplication and end with the documented exit codes instead of Qt's
// abort for a missing display; the terminal question of --reset.
#include "cli/commandline.h"
#include "testmain.h"

#include <QProcess>
#include <QSettings>

namespace
{

// The real executable, started with no display of any kind.
struct Run {
    // The defaults, code -1 and CrashExit, are what a caller gets when the program never starts or
    // is killed after the timeout, so every test that first checks for NormalExit fails in those
    // cases.
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Starts the real executable with the display variables removed and returns its exit code, status
// and both outputs. `input`, when not null, is written to standard input. Returns the default Run
// if starting takes over 10 s or the run over 30 s.
Run runVarnak(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each of these names can lead Qt or the session to a display; with all four gone, the program
    // has to take its no-display path.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VARNAK_BINARY), args);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isNull())
        process.write(input);
    // Closing standard input even when nothing was written gives the child end of file at once, so
    // a program that reads an answer sees no input instead of waiting until the 30 s timeout.
    process.closeWriteChannel();
    Run run;
    // On timeout the process is killed and waited for, so it has ended before the QProcess goes
    // out of scope; the returned Run keeps its defaults.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitCode();
    run.status = process.exitStatus();
    // Output is read only after the process ended, decoded in the local 8-bit encoding.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    // Every test starts from an empty store; the started program reads the same settings, as the
    // language and reset tests rely on.
    void init() { QSettings().clear(); }

    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // `out` and `err` are substrings that must appear, not whole outputs: an empty string
        // matches anything, since contains("") is true.
        QTest::newRow("version") << QStringList{"--version"} << 0 << "varnak 3.3.0"
                                 << "";
        QTest::newRow("version short") << QStringList{"-v"} << 0 << "varnak 3.3.0"
                                       << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless"
                              << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << ""
                                        << "Unknown option 'bogus'";
        QTest::newRow("flash unknown option")
            << QStringList{"--dfu", "--flash", "x.dfu", "--bogus"} << 1 << ""
            << "Unknown option 'bogus'";
        QTest::newRow("flash without value") << QStringList{"--dfu", "--flash"} << 1 << ""
                                             << "Missing value after '--flash'";
        QTest::newRow("flash without dfu") << QStringList{"--flash", "x.dfu"} << 1 << ""
                                           << "--flash needs --dfu";
        QTest::newRow("yes alone") << QStringList{"--yes"} << 1 << ""
                                   << "--yes is only used";
        QTest::newRow("headless with dfu") << QStringList{"--headless", "--dfu"} << 1 << ""
                                           << "--headless has no updater window";
        // The flash itself runs too: a file that is not there is exit code 3.
        QTest::newRow("flash missing file")
            << QStringList{"--dfu", "--flash", "/nonexistent/x.dfu", "--yes"} << 3 << ""
            << "";
        // No arguments means the window, which needs a display: expected is exit 1 and a message,
        // not an abort.
        QTest::newRow("window without display") << QStringList{} << 1 << ""
                                                << "no display";
        QTest::newRow("updater without display") << QStringList{"--dfu"} << 1 << ""
                                                 << "varnak --dfu --flash FILE";
    }

    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = runVarnak(args);
        // Checked first: an abort for a missing display, or a kill after the timeout, shows up as
        // CrashExit.
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(!run.err.contains(QLatin1String("could not connect to display")),
                 qPrintable(run.err));
        QCOMPARE(run.code, code);
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // The new option is listed after the options that were there before it.
    void helpListsHeadlessLast()
    {
        const Run run = runVarnak({QStringLiteral("--help")});
        // indexOf gives -1 for a missing option, so a missing --yes fails the first check and a
        // missing --headless the second.
        const int yes = run.out.indexOf(QLatin1String("--yes"));
        const int headless = run.out.indexOf(QLatin1String("--headless"));
        QVERIFY(yes > run.out.indexOf(QLatin1String("--flash <file>")));
        QVERIFY2(headless > yes, qPrintable(run.out));
    }

    // The command line speaks the stored language (its translation is a
    // resource of the program).
    void speaksTheStoredLanguage()
    {
        QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru_RU"));
        // sync writes the value to storage before the child starts, since the child reads it on
        // its own.
        QSettings().sync();
        // --yes alone is a command-line error, exit 1, so its message shows the translated text
        // without running anything.
        const Run run = runVarnak({QStringLiteral("--yes")});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("используется только")), qPrintable(run.err));
    }

    // --reset on a machine without a display: --yes clears, no terminal to
    // ask on keeps (standard input here is a pipe, even with "y" in it).
    void resetWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("err");
        QTest::newRow("yes option") << QStringList{"--reset", "--yes"} << QByteArray() << true
                                    << "Settings have been cleared";
        QTest::newRow("short with yes")
            << QStringList{"-r", "--yes"} << QByteArray() << true << "Settings have been cleared";
        // "y" arrives on a pipe, not a terminal, so the settings are kept; the exit code is still
        // 0, as in every row.
        QTest::newRow("pipe answers y")
            << QStringList{"--reset"} << QByteArray("y\n") << false << "no terminal to ask on";
    }

    void resetWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(bool, cleared);
        QFETCH(QString, err);
        {
            // The inner block ends this QSettings before the child starts, so both values are
            // stored when the child reads them.
            QSettings settings;
            settings.setValue(QStringLiteral("Device/GLED"), false);
            settings.setValue(QStringLiteral("UI/Language"), QStringLiteral("en_US"));
        }
        const Run run = runVarnak(args, input);
        QCOMPARE(run.code, 0);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        QSettings settings;
        // sync rereads the store so values the child removed or wrote are seen here.
        settings.sync();
        QCOMPARE(settings.contains(QStringLiteral("Device/GLED")), !cleared);
        // Written again after a reset, as at every start.
        QVERIFY(settings.contains(QStringLiteral("UI/Language")));
    }

    // Never under a running instance: its settings stay.
    void resetRefusedWhileAnotherRuns()
    {
        QSettings().setValue(QStringLiteral("Device/GLED"), false);
        QProcess first;
        // The probe runs under the name "varnak"; its line "first" shows it holds the single
        // instance before the reset is started.
        first.start(QStringLiteral(VARNAK_INSTANCE_PROBE), {QStringLiteral("varnak")});
        QVERIFY(first.waitForReadyRead(20000));
        QCOMPARE(first.readLine(), QByteArray("first\n"));
        const Run run = runVarnak({QStringLiteral("--reset"), QStringLiteral("--yes")});
        // Killed only after the reset has run, so the reset met a running instance the whole time.
        first.kill();
        first.waitForFinished();
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QLatin1String("another instance is running")),
                 qPrintable(run.err));
        QSettings settings;
        settings.sync();
        QVERIFY(settings.contains(QStringLiteral("Device/GLED")));
    }

    // The question itself, answered by the test in place of the terminal.
    void terminalQuestion_data()
    {
        QTest::addColumn<bool>("yesOption");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("cleared");
        // Columns: whether --yes is given, what the question is answered, whether it must be
        // asked, and whether the settings end cleared.
        QTest::newRow("answered yes") << false << true << true << true;
        QTest::newRow("answered no") << false << false << true << false;
        QTest::newRow("--yes asks nothing") << true << false << false << true;
    }

    void terminalQuestion()
    {
        QFETCH(bool, yesOption);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, cleared);
        QSettings().setValue(QStringLiteral("Device/GLED"), false);
        QString question;
        QString output;
        QTextStream out(&output);
        // The lambda stands in for the terminal: it records the question and returns the row's
        // answer; an empty `question` afterwards means nothing was asked.
        const bool result = varnak::resetSettingsOnTerminal(yesOption, out, [&](const QString &q) {
            question = q;
            return answer;
        });
        QCOMPARE(result, cleared);
        QCOMPARE(!question.isEmpty(), asked);
        if (asked)
            QVERIFY2(question.contains(QLatin1String("Reset all settings?")), qPrintable(question));
        QCOMPARE(QSettings().contains(QStringLiteral("Device/GLED")), !cleared);
        // trimmed drops the line end, so the whole printed text must be exactly one of the two
        // messages.
        QCOMPARE(output.trimmed(), cleared ? QStringLiteral("Settings have been cleared")
                                           : QStringLiteral("Settings kept"));
    }

    // Which application object a start gets, from the raw arguments.
    void launchKind_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("desktop");
        // Rows with a display: the window, -r and --dfu get the desktop application; headless,
        // help, an error, the flash and the health check get the console one.
        QTest::newRow("window") << QStringList{"varnak"} << true << true;
        QTest::newRow("window, no display") << QStringList{"varnak"} << false << false;
        QTest::newRow("reset with display") << QStringList{"varnak", "-r"} << true << true;
        QTest::newRow("reset without display") << QStringList{"varnak", "-r"} << false << false;
        QTest::newRow("dfu with display") << QStringList{"varnak", "--dfu"} << true << true;
        QTest::newRow("headless with display")
            << QStringList{"varnak", "--headless"} << true << false;
        QTest::newRow("help with display") << QStringList{"varnak", "-h"} << true << false;
        QTest::newRow("error with display") << QStringList{"varnak", "--nope"} << true << false;
        QTest::newRow("flash with display")
            << QStringList{"varnak", "--dfu", "--flash", "f.dfu"} << true << false;
        QTest::newRow("flash without display")
            << QStringList{"varnak", "--dfu", "--flash", "f.dfu"} << false << false;
        QTest::newRow("headless without display")
            << QStringList{"varnak", "--headless"} << false << false;
        QTest::newRow("health check with display")
            << QStringList{"varnak", "--check-health"} << true << false;
        QTest::newRow("health check without display")
            << QStringList{"varnak", "--check-health"} << false << false;
        QTest::newRow("updater without display")
            << QStringList{"varnak", "--dfu"} << false << false;
        // Qt's own window options go to QApplication, which takes them out.
        QTest::newRow("qt platform option")
            << QStringList{"varnak", "-platform", "offscreen"} << false << true;
        QTest::newRow("qt option, double dash")
            << QStringList{"varnak", "--style=fusion"} << true << true;
    }

    void launchKind()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(bool, desktop);
        // Only the Desktop result is told apart here; every other kind counts as `desktop` false.
        QCOMPARE(varnak::launchKind(args, display) == varnak::LaunchKind::Desktop, desktop);
    }
};

VARNAK_TEST_MAIN(TestConsole)
#include "tst_console.moc"
