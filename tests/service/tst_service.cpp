// The service's two small parts: what ServiceNotifier tells a service
// manager (through a notification socket of the test's own) and when it
// says nothing; Termination turning SIGTERM and SIGINT into a signal,
// SIGHUP into a reload and SIGUSR1/2 into nothing.
#include "notifysocket.h"
#include "service/servicenotifier.h"
#include "service/termination.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace
{

QList<QByteArray> texts(const QList<Notification> &notifications)
{
    QList<QByteArray> out;
    for (const Notification &n : notifications)
        out << n.text;
    return out;
}

void clearServiceEnvironment()
{
    for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        qunsetenv(name);
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { clearServiceEnvironment(); }

    // Under systemd: each call sends its one line; READY=1 once, STATUS=
    // only when the text changed (a line break would end the assignment).
    // systemd names a socket in a folder or an abstract one ('@').
    void notifiesTheServiceManager_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("socket file") << int(NotifySocket::InFolder);
        QTest::newRow("abstract socket") << int(NotifySocket::Abstract);
    }

    void notifiesTheServiceManager()
    {
        QFETCH(int, kind);
        NotifySocket socket{NotifySocket::Kind(kind)};
        QVERIFY(socket.isBound());
        qputenv("NOTIFY_SOCKET", socket.socketPath().toLocal8Bit());
        qputenv("WATCHDOG_USEC", "30000000");
        qputenv("WATCHDOG_PID", QByteArray::number(qint64(getpid())));
        ServiceNotifier notifier;
        QVERIFY(notifier.isActive());
        QCOMPARE(notifier.watchdogUsec(), quint64(30000000));

        notifier.ready();
        notifier.ready();
        notifier.status(QStringLiteral("Torva SN1: answering"));
        notifier.status(QStringLiteral("Torva SN1: answering"));
        notifier.watchdog();
        notifier.status(QStringLiteral("two\nlines"));
        notifier.stopping();
        QCOMPARE(texts(socket.collect(500)),
                 (QList<QByteArray>{"READY=1", "STATUS=Torva SN1: answering", "WATCHDOG=1",
                                    "STATUS=two lines", "STOPPING=1"}));
    }

    // WATCHDOG=1 only for a unit that asked for it, and only when the
    // request is meant for this process.
    // WATCHDOG_PID: "own", "parent", "garbage" or unset ("").
    void watchdogOnlyWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("usec");
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<quint64>("interval");
        QTest::newRow("asked") << QByteArray("5000000") << QByteArray("own") << quint64(5000000);
        QTest::newRow("asked, no WATCHDOG_PID")
            << QByteArray("30000000") << QByteArray() << quint64(30000000);
        QTest::newRow("no WatchdogSec") << QByteArray() << QByteArray("own") << quint64(0);
        QTest::newRow("for another process")
            << QByteArray("5000000") << QByteArray("parent") << quint64(0);
        QTest::newRow("WATCHDOG_PID not a number")
            << QByteArray("5000000") << QByteArray("garbage") << quint64(0);
        QTest::newRow("interval 0") << QByteArray("0") << QByteArray("own") << quint64(0);
        QTest::newRow("interval not a number")
            << QByteArray("30s") << QByteArray("own") << quint64(0);
    }

    void watchdogOnlyWhenAsked()
    {
        QFETCH(QByteArray, usec);
        QFETCH(QByteArray, pid);
        QFETCH(quint64, interval);
        NotifySocket socket;
        qputenv("NOTIFY_SOCKET", socket.socketPath().toLocal8Bit());
        if (!usec.isEmpty())
            qputenv("WATCHDOG_USEC", usec);
        if (pid == "own")
            qputenv("WATCHDOG_PID", QByteArray::number(qint64(getpid())));
        else if (pid == "parent")
            qputenv("WATCHDOG_PID", QByteArray::number(qint64(getppid())));
        else if (!pid.isEmpty())
            qputenv("WATCHDOG_PID", pid);
        ServiceNotifier notifier;
        QCOMPARE(notifier.watchdogUsec(), interval);
        notifier.watchdog();
        notifier.ready();
        const QList<QByteArray> got = texts(socket.collect(300));
        QCOMPARE(got.contains("WATCHDOG=1"), interval > 0);
        QVERIFY(got.contains("READY=1")); // the rest still goes out
    }

    // A manager that went away (or an address of another kind) costs a
    // warning, nothing more.
    void unreachableManagerWarns()
    {
        QTemporaryDir dir;
        qputenv("NOTIFY_SOCKET", dir.filePath(QStringLiteral("gone")).toLocal8Bit());
        ServiceNotifier notifier;
        QVERIFY(notifier.isActive());
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot notify the service manager")));
        notifier.ready();
        qputenv("NOTIFY_SOCKET", "vsock:2:1234");
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot notify the service manager")));
        notifier.stopping();
    }

    // Outside systemd nothing is sent and nothing fails.
    void silentOutsideAService()
    {
        NotifySocket socket;
        qputenv("WATCHDOG_USEC", "5000000"); // without NOTIFY_SOCKET it means nothing
        ServiceNotifier notifier;
        QVERIFY(!notifier.isActive());
        notifier.ready();
        notifier.watchdog();
        notifier.status(QStringLiteral("x"));
        notifier.stopping();
        QVERIFY(socket.collect(300).isEmpty());
    }

    void signalBecomesRequest_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("line");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "Stopped by signal SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "Stopped by signal SIGINT";
    }

    void signalBecomesRequest()
    {
        QFETCH(int, signal);
        QFETCH(QString, line);
        Termination termination;
        QSignalSpy requested(&termination, &Termination::requested);
        QVERIFY(::kill(getpid(), signal) == 0);
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toInt(), signal);
        QCOMPARE(Termination::stoppedBy(signal), line);
        // A second signal is no longer caught: a hung shutdown can be ended.
        struct sigaction now = {};
        sigaction(signal, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_DFL);
    }

    // SIGHUP asks for a reload, as often as it comes; SIGUSR1 and SIGUSR2
    // are ignored. None of them ends the program (their default action).
    void otherSignalsDoNotStop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("reloads");
        QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << 0;
        QTest::newRow("SIGUSR2") << int(SIGUSR2) << 0;
    }

    void otherSignalsDoNotStop()
    {
        QFETCH(int, signal);
        QFETCH(int, reloads);
        Termination termination;
        QSignalSpy requested(&termination, &Termination::requested);
        QSignalSpy reload(&termination, &Termination::reloadRequested);
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(::kill(getpid(), signal) == 0);
            QTest::qWait(200);
            QCOMPARE(reload.size(), reloads * round);
            QCOMPARE(requested.size(), 0);
        }
        // SIGTERM still stops after them.
        QVERIFY(::kill(getpid(), SIGTERM) == 0);
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toInt(), int(SIGTERM));
        QCOMPARE(Termination::signalName(signal).left(3), QStringLiteral("SIG"));
    }

    // The handlers live as long as the object.
    void destructionRestoresDefaults()
    {
        struct sigaction now = {};
        const int all[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
        {
            Termination termination;
            for (int signal : all) {
                sigaction(signal, nullptr, &now);
                QVERIFY2(now.sa_handler != SIG_DFL, qPrintable(Termination::signalName(signal)));
            }
        }
        for (int signal : all) {
            sigaction(signal, nullptr, &now);
            QVERIFY2(now.sa_handler == SIG_DFL, qPrintable(Termination::signalName(signal)));
        }
    }

    // WatchdogSec=3: half of it (1.5 s) is shorter than a ping (2.5 s) with
    // a slow exchange (2.5 s more), so WATCHDOG=1 also goes out every 1.5 s
    // while the board thread was heard from within the last 5 s, and a
    // warning says so at start. WatchdogSec=30 (the units'): only the
    // heartbeats, no warning.
    void watchdogFollowsTheInterval_data()
    {
        QTest::addColumn<QByteArray>("usec");
        QTest::addColumn<bool>("isShort");
        QTest::newRow("WatchdogSec=3") << QByteArray("3000000") << true;
        QTest::newRow("WatchdogSec=9.9") << QByteArray("9900000") << true;
        QTest::newRow("WatchdogSec=10") << QByteArray("10000000") << false;
        QTest::newRow("WatchdogSec=30") << QByteArray("30000000") << false;
    }

    void watchdogFollowsTheInterval()
    {
        QFETCH(QByteArray, usec);
        QFETCH(bool, isShort);
        QCOMPARE(!ServiceNotifier::shortWatchdogWarning(usec.toULongLong()).isEmpty(), isShort);
        if (usec != "3000000")
            return; // the run below takes the shortest interval
        NotifySocket socket;
        qputenv("NOTIFY_SOCKET", socket.socketPath().toLocal8Bit());
        qputenv("WATCHDOG_USEC", usec);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("WatchdogSec=.* is 3 s"));
        ServiceNotifier notifier;
        QCOMPARE(notifier.watchdogUsec(), quint64(3000000));
        // Before the first heartbeat: nothing (the board thread never spoke).
        QTest::qWait(1700);
        QVERIFY(socket.read(0).isEmpty());
        // Heartbeats 2.5 s apart, as the pings come.
        QList<qint64> sent;
        for (int beat = 0; beat < 3; ++beat) {
            notifier.watchdog();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 2500) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                for (const Notification &n : socket.read(0))
                    if (n.text == "WATCHDOG=1")
                        sent << n.atMs;
            }
        }
        QVERIFY2(sent.size() >= 6, qPrintable(QString::number(sent.size())));
        for (int i = 1; i < sent.size(); ++i)
            QVERIFY2(sent[i] - sent[i - 1] <= 1500 + 300,
                     qPrintable(QStringLiteral("gap %1 ms").arg(sent[i] - sent[i - 1])));
        // The board thread falls silent: the last WATCHDOG=1 comes no later
        // than 5 s after its last heartbeat, then none.
        QElapsedTimer silent;
        silent.start();
        qint64 lastAt = -1;
        while (silent.elapsed() < 8000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (const Notification &n : socket.read(0))
                if (n.text == "WATCHDOG=1")
                    lastAt = silent.elapsed();
        }
        // 2.5 s had passed since the last beat when the silence began.
        QVERIFY2(lastAt >= 0 && lastAt <= 5000 - 2500 + 300, qPrintable(QString::number(lastAt)));
    }

    // STATUS= carries the web server's state after the board's, and goes
    // out again when either part changes.
    void statusCarriesServerState()
    {
        NotifySocket socket;
        qputenv("NOTIFY_SOCKET", socket.socketPath().toLocal8Bit());
        ServiceNotifier notifier;
        notifier.status(QStringLiteral("Torva B-1 answers"));
        notifier.setServerState(QStringLiteral("web server listening on 127.0.0.1:34242"));
        notifier.setServerState(QStringLiteral("web server listening on 127.0.0.1:34242"));
        notifier.status(QStringLiteral("Torva B-1 does not answer"));
        notifier.setServerState(QString());
        QCOMPARE(texts(socket.collect(300)),
                 (QList<QByteArray>{
                     "STATUS=Torva B-1 answers",
                     "STATUS=Torva B-1 answers; web server listening on 127.0.0.1:34242",
                     "STATUS=Torva B-1 does not answer; web server listening on 127.0.0.1:34242",
                     "STATUS=Torva B-1 does not answer"}));
    }
};

VARNAK_TEST_MAIN(TestService)
#include "tst_service.moc"
