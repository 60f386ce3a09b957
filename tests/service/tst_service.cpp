// The service's two small parts: what ServiceNotifier tells a service
// manager (through a notification socket of the test's own) and when it
// says nothing; Termination turning SIGTERM and SIGINT into a signal.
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

    // The handlers live as long as the object.
    void destructionRestoresDefaults()
    {
        struct sigaction now = {};
        {
            Termination termination;
            sigaction(SIGTERM, nullptr, &now);
            QVERIFY(now.sa_handler != SIG_DFL);
            sigaction(SIGINT, nullptr, &now);
            QVERIFY(now.sa_handler != SIG_DFL);
        }
        sigaction(SIGTERM, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_DFL);
        sigaction(SIGINT, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_DFL);
    }
};

VARNAK_TEST_MAIN(TestService)
#include "tst_service.moc"
