// varnak --headless, the real executable against the simulated board, with
// no display: it loads neither widgets nor X, tells a service manager (a
// notification socket of the test's own) READY=1, STATUS= and WATCHDOG=1 at
// the ping cadence, says nothing while its board thread is stuck, ends
// cleanly on SIGTERM and SIGINT with a journal line and STOPPING=1, and a
// second start hands over.
#include "notifysocket.h"
#include "sim/simcontrol.h"
#include "testmain.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

namespace
{

constexpr char kSerial[] = "HL-0001";

QList<qint64> watchdogTimes(const QList<Notification> &notifications)
{
    QList<qint64> at;
    for (const Notification &n : notifications)
        if (n.text == "WATCHDOG=1")
            at << n.atMs;
    return at;
}

// The text of the latest STATUS= among these, or the one known before.
QString lastStatus(const QList<Notification> &notifications, const QString &before)
{
    QString status = before;
    for (const Notification &n : notifications)
        if (n.text.startsWith("STATUS="))
            status = QString::fromUtf8(n.text.mid(7));
    return status;
}

bool contains(const QList<Notification> &notifications, const QByteArray &prefix)
{
    for (const Notification &n : notifications)
        if (n.text.startsWith(prefix))
            return true;
    return false;
}

// What the socket received up to READY=1 (within 20 s), READY=1 included
// when it came.
QList<Notification> untilReady(NotifySocket &socket)
{
    QList<Notification> got;
    for (int i = 0; i < 20 && !contains(got, "READY=1"); ++i)
        got += socket.read(1000);
    return got;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QSettings settings;
        settingsPath = settings.fileName();
        settings.clear();
        settings.setValue(QStringLiteral("System/LogEnabled"), true);
        settings.setValue(QStringLiteral("System/LogTimestamp"), false);
        settings.setValue(QStringLiteral("System/LogDirectory"), logDir.path());
        settings.sync();
        QFile::remove(journalPath());
        sim.unplugAll();
        // Pings of an earlier test must not count as this test's first ping.
        sim.clearRecords();
        sim.plug(hidsim::Device::torva(QStringLiteral("b"), QString::fromLatin1(kSerial)));
    }

    void cleanup()
    {
        // A FIFO left by a failed test would hold the next init() for good.
        const QFileInfo settingsFile(settingsPath);
        if (!settingsPath.isEmpty() && settingsFile.exists() && !settingsFile.isFile())
            QFile::remove(settingsPath);
        for (QProcess *p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    // The whole life under a service manager, ended by SIGTERM or SIGINT.
    void serviceLife_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("line");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "Stopped by signal SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "Stopped by signal SIGINT";
    }

    void serviceLife()
    {
        QFETCH(int, signal);
        QFETCH(QString, line);
        NotifySocket socket;
        QVERIFY(socket.isBound());
        startHeadless(first, &socket);

        // READY=1 once the first search has run, with the board named.
        QList<Notification> got = untilReady(socket);
        QVERIFY2(contains(got, "READY=1"), qPrintable(output(first)));
        got += socket.collect(3000);
        bool statusNamesBoard = false;
        for (const Notification &n : got)
            statusNamesBoard |= n.text.startsWith("STATUS=") && n.text.contains(kSerial) &&
                                n.text.contains("answers") && !n.text.contains("not");
        QVERIFY2(statusNamesBoard, qPrintable(output(first)));

        // No widgets, no Gui, no X in the process.
        const QByteArray maps = readMaps(first.processId());
        QVERIFY(!maps.isEmpty());
        for (const char *library : {"libQt5Widgets", "libQt5Gui", "libxcb", "libX11"})
            QVERIFY2(!maps.contains(library), library);

        // WATCHDOG=1 at the ping cadence of 2500 ms (a generous bound on the
        // largest gap; the unit's WatchdogSec is 30 s).
        const QList<qint64> beats = watchdogTimes(socket.collect(8000));
        QVERIFY2(beats.size() >= 3, qPrintable(QString::number(beats.size())));
        for (int i = 1; i < beats.size(); ++i)
            QVERIFY2(beats[i] - beats[i - 1] <= 4000,
                     qPrintable(QStringLiteral("gap %1 ms").arg(beats[i] - beats[i - 1])));
        QVERIFY(sim.pingStats().count >= 3);

        ::kill(pid_t(first.processId()), signal);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(contains(socket.collect(300), "STOPPING=1"));
        QVERIFY2(journal().contains(line), qPrintable(journal()));
    }

    // A board thread stuck in an exchange sends no WATCHDOG=1, so systemd
    // restarts the program; the heartbeat comes back when the board does.
    void noWatchdogWhileBoardThreadStuck()
    {
        NotifySocket socket;
        startHeadless(first, &socket);
        QVERIFY(contains(untilReady(socket), "READY=1"));
        QVERIFY(!watchdogTimes(socket.collect(3000)).isEmpty());

        auto board = sim.device(QStringLiteral("b"));
        QVERIFY(board);
        board->faults.featureDelayMs = 12000;
        QVERIFY(sim.plug(*board));
        socket.collect(3000); // the next ping gets stuck within 2.5 s
        const QList<qint64> stuck = watchdogTimes(socket.collect(5000));
        QVERIFY2(stuck.isEmpty(), qPrintable(QString::number(stuck.size())));
        QCOMPARE(first.state(), QProcess::Running);

        board->faults.featureDelayMs = 0;
        QVERIFY(sim.plug(*board));
        QVERIFY(!watchdogTimes(socket.collect(12000)).isEmpty());
    }

    // The service's status line follows the board's state as the window
    // shows it: an open board whose pings fail does not answer, and says so
    // again when they come back.
    void statusFollowsFailedPings()
    {
        NotifySocket socket;
        startHeadless(first, &socket);
        QVERIFY(contains(untilReady(socket), "READY=1"));

        auto board = sim.device(QStringLiteral("b"));
        QVERIFY(board);
        board->faults.writeResult = -1; // every ping fails, the board stays open
        QVERIFY(sim.plug(*board));
        // Three failed pings take 7.5 s; a few more to spare.
        QString status;
        for (int i = 0; i < 14 && !status.contains("does not answer"); ++i)
            status = lastStatus(socket.collect(1000), status);
        QVERIFY2(status.contains(kSerial) && status.contains("does not answer"),
                 qPrintable(status));

        board->faults.writeResult.reset();
        QVERIFY(sim.plug(*board));
        for (int i = 0; i < 8 && !status.contains(" answers"); ++i)
            status = lastStatus(socket.collect(1000), status);
        QVERIFY2(status.contains(kSerial) && status.endsWith(" answers"), qPrintable(status));
    }

    // A FIFO in place of the settings file would hold the start for good
    // (opening it waits for a writer): the program says so and pings on
    // the defaults.
    void fifoSettingsFileRunsOnDefaults()
    {
        const QString path = settingsPath;
        QVERIFY(QFile::remove(path));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        startHeadless(first, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(sim.pingStats().count >= 2, 15000);
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += output(first))
                .contains(QLatin1String("The settings file cannot be read, running on the "
                                        "defaults: ") +
                          path),
            5000);
        QFile::remove(path);
    }

    // A second --headless start hands over to the running one and ends.
    void secondStartHandsOver()
    {
        startHeadless(first, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(sim.pingStats().count >= 1, 10000);
        startHeadless(second, nullptr);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
    }

private:
    QString journalPath() const { return logDir.filePath(QStringLiteral("varnak.log")); }

    QString journal() const
    {
        QFile file(journalPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static QString output(QProcess &p) { return QString::fromLocal8Bit(p.readAll()); }

    static QByteArray readMaps(qint64 pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    }

    // No display of any kind; the simulated board preloaded.
    void startHeadless(QProcess &process, NotifySocket *socket)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "NOTIFY_SOCKET",
              "WATCHDOG_USEC", "WATCHDOG_PID"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNAK_SIMLIB));
        if (socket) {
            env.insert(QStringLiteral("NOTIFY_SOCKET"), socket->socketPath());
            env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("30000000"));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VARNAK_BINARY), {QStringLiteral("--headless")});
        QVERIFY(process.waitForStarted(10000));
    }

    hidsim::Controller sim;
    QString settingsPath;
    QTemporaryDir logDir;
    QProcess first;
    QProcess second;
};

VARNAK_TEST_MAIN(TestHeadless)
#include "tst_headless.moc"
