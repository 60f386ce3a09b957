// Autostart entry in a scratch XDG config folder: read, write, remove and the
// repair check with their comparison rules, and the desktop file itself
// (escaping round trips, validity, mode, other keys kept).
#include "desktop/autostarter.h"
#include "testmain.h"

#include <QLoggingCategory>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace
{

// Returns an empty string when the file cannot be opened, so a missing entry compares equal to an
// empty one; the bytes are decoded as UTF-8, which the non-ASCII escaping row relies on.
QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Creates the autostart folder first, because the scratch config folder may not have it yet and
// init() removes only the file, never the folder.
void writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Built from XDG_CONFIG_HOME independently of AutoStarter, so entryPathFollowsXdg compares two
// separate computations of the same path.
QString entryPath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
           QStringLiteral("/autostart/TolsenVarnak.desktop");
}

// The Exec value as it stands in the file.
QString execLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return QString();
}

} // namespace

// Every slot starts without an entry file because init() deletes it, so a row never sees what an
// earlier row wrote.
class TestAutoStarter : public QObject
{
    Q_OBJECT

    const QString exe = QStringLiteral("/opt/varnak/bin/varnak");

private slots:
    // The debug lines checked here are off by default.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("varnak.*.debug=true")); }

    void init() { QFile::remove(entryPath()); }

    // Covers both cases: the path under XDG_CONFIG_HOME when it is set, and the fallback under
    // ~/.config when it is unset; the saved value is put back so later slots use the scratch
    // folder again.
    void entryPathFollowsXdg()
    {
        QCOMPARE(AutoStarter::desktopFilePath(), entryPath());
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(AutoStarter::desktopFilePath(),
                 QDir::homePath() + QStringLiteral("/.config/autostart/TolsenVarnak.desktop"));
        qputenv("XDG_CONFIG_HOME", saved);
    }

    // Without setExecutablePath the command line is the running test binary's own path in double
    // quotes.
    void commandLineIsQuotedRunningExecutable()
    {
        AutoStarter a;
        QCOMPARE(a.commandLine(),
                 QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"'));
    }

    // With no file present, neither the check nor turning autostart off may create one.
    void noEntry()
    {
        AutoStarter a;
        a.setExecutablePath(exe);
        a.checkAutostart();
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!a.autostartSet());
        // Turning it off with no entry leaves nothing behind either.
        a.setAutostart(false);
        QVERIFY(!QFileInfo::exists(entryPath()));
    }

    // QTest::ignoreMessage also fails the test if the message never comes, so these calls assert
    // the debug lines that initTestCase switched on, trailing space included.
    void onCheckOff()
    {
        AutoStarter a;
        a.setExecutablePath(exe);
        QTest::ignoreMessage(QtDebugMsg, "Autostart set ");
        a.setAutostart(true);
        QVERIFY(a.autostartSet());
        const QString text = readFile(entryPath());
        QCOMPARE(execLine(text), QStringLiteral("\"/opt/varnak/bin/varnak\""));
        // Written by this executable: the check changes nothing.
        a.checkAutostart();
        QCOMPARE(readFile(entryPath()), text);
        // Mode 0644.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(entryPath()).constData(), &st), 0);
        // The 0777 mask keeps only the permission bits and drops the file-type bits, so a regular
        // file written with mode 0644 compares as 0644.
        QCOMPARE(int(st.st_mode & 0777), 0644);

        QTest::ignoreMessage(QtDebugMsg, "Autostart removed");
        a.setAutostart(false);
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!a.autostartSet());
    }

    // Entries the check finds different and rewrites to the quoted path.
    void checkRepairs_data()
    {
        // Each row differs from the quoted exe in one way (folder, name, letter case, missing
        // quotes, extra argument), showing the comparison is exact and case-sensitive.
        QTest::addColumn<QString>("exec");
        QTest::newRow("moved to another folder") << "\"/usr/local/bin/varnak\"";
        QTest::newRow("renamed") << "\"/opt/varnak/bin/varnak-old\"";
        QTest::newRow("other letter case") << "\"/opt/Varnak/bin/varnak\"";
        QTest::newRow("without quotes") << "/opt/varnak/bin/varnak";
        QTest::newRow("with an argument") << "\"/opt/varnak/bin/varnak\" --dfu";
    }
    // The entry is written by hand with a wrong Exec, so autostartSet() is false until
    // checkAutostart() rewrites it and emits the asserted warning.
    void checkRepairs()
    {
        QFETCH(QString, exec);
        writeFile(entryPath(),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=varnak\nExec=") + exec +
                      QLatin1Char('\n'));
        AutoStarter a;
        a.setExecutablePath(exe);
        QVERIFY(!a.autostartSet());
        QTest::ignoreMessage(QtWarningMsg, "Application moved -> fixed autostart entry");
        a.checkAutostart();
        QVERIFY(a.autostartSet());
        QCOMPARE(execLine(readFile(entryPath())), QStringLiteral("\"/opt/varnak/bin/varnak\""));
    }

    // An empty Exec neither counts as set nor gets repaired, and setAutostart(false) leaves the
    // file byte for byte as it was instead of deleting it.
    void emptyExecLeftAlone()
    {
        const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=x\nExec=\n");
        writeFile(entryPath(), text);
        AutoStarter a;
        a.setExecutablePath(exe);
        a.checkAutostart();
        QVERIFY(!a.autostartSet());
        a.setAutostart(false);
        QCOMPARE(readFile(entryPath()), text);
    }

    // After the rewrite the comment, the custom key and the action section survive, Hidden flips
    // to false, and exactly two Exec= lines remain: the replaced entry key and the action's own.
    void rewriteKeepsOtherKeys()
    {
        writeFile(entryPath(),
                  QStringLiteral("# mine\n[Desktop Entry]\nName=My Varnak\nType=Application\n"
                                 "Exec=\"/old/varnak\"\nX-Custom=1\nHidden=true\n"
                                 "[Desktop Action x]\nExec=other\n"));
        AutoStarter a;
        a.setExecutablePath(exe);
        // Hidden=true counts as off, even for the right command line.
        a.checkAutostart();
        QVERIFY(!a.autostartSet());
        QString text = readFile(entryPath());
        QVERIFY(text.contains(QLatin1String("Hidden=true")));
        a.setAutostart(true);
        QVERIFY(a.autostartSet());
        text = readFile(entryPath());
        for (const char *kept : {"# mine", "Name=My Varnak", "X-Custom=1", "[Desktop Action x]",
                                 "Exec=other", "Hidden=false"})
            QVERIFY2(text.contains(QLatin1String(kept)), kept);
        QCOMPARE(text.count(QLatin1String("Exec=")), 2);
    }

    // Paths with the characters the Desktop Entry rules escape come back as
    // the same command line, and the file stays valid.
    void escapingRoundTrips_data()
    {
        // The second column is C++ source text: in the file a double quote appears as \\" because
        // the Desktop Entry rules first escape it inside quotes as \" and then double the
        // backslash; a backslash becomes four, and a percent sign becomes %%.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec"); // as it stands in the file
        QTest::newRow("space") << "/opt/my apps/varnak"
                               << "\"/opt/my apps/varnak\"";
        QTest::newRow("double quote") << "/opt/a\"b/varnak"
                                      << "\"/opt/a\\\\\"b/varnak\"";
        QTest::newRow("dollar") << "/opt/$HOME/varnak"
                                << "\"/opt/\\\\$HOME/varnak\"";
        QTest::newRow("percent") << "/opt/100%u/varnak"
                                 << "\"/opt/100%%u/varnak\"";
        QTest::newRow("backslash") << "/opt/a\\b/varnak"
                                   << "\"/opt/a\\\\\\\\b/varnak\"";
        QTest::newRow("backtick") << "/opt/a`b/varnak"
                                  << "\"/opt/a\\\\`b/varnak\"";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/opt/Варнак/varnak")
                                   << QString::fromUtf8("\"/opt/Варнак/varnak\"");
    }
    // The check after writing must leave the file unchanged, which holds only if the escaped Exec
    // parses back to the same command line.
    void escapingRoundTrips()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        AutoStarter a;
        a.setExecutablePath(path);
        a.setAutostart(true);
        QVERIFY(a.autostartSet());
        const QString text = readFile(entryPath());
        QCOMPARE(execLine(text), exec);
        a.checkAutostart();
        QCOMPARE(readFile(entryPath()), text);

        // The skip comes after the round-trip checks, so those still run on machines without the
        // validator.
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY(validate.waitForFinished(20000));
        // Any output at all, hints and warnings included, fails the row, not just a nonzero exit
        // code.
        QCOMPARE(
            QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError()),
            QString());
        QCOMPARE(validate.exitCode(), 0);
    }

    // A line break in the path would put a second Exec line into the file; the write is refused
    // with a warning and no file is created.
    void lineBreakRefused()
    {
        AutoStarter a;
        a.setExecutablePath(QStringLiteral("/opt/a\nExec=/bin/evil/varnak"));
        QTest::ignoreMessage(QtWarningMsg, "Cannot write autostart entry: line break in the path");
        a.setAutostart(true);
        QVERIFY(!QFileInfo::exists(entryPath()));
        QVERIFY(!a.autostartSet());
    }
};

VARNAK_TEST_MAIN(TestAutoStarter)
#include "tst_autostarter.moc"
