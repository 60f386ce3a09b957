// Single-instance guard: the key, the line protocol and its limits in this
// process; first/later instance, crashes and races with real processes.
#include "app/singleapphandler.h"
#include "testmain.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

// Written by sync on a connection of its own. It arrives as a message like any line, so the
// expected lists contain it.
const char kMarker[] = "|";

// The helper program sits next to the test binary; it prints its role and then any messages it
// receives.
QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_probe");
}

// One probe process; waits until it has told whether it is the first.
struct Probe {
    // Held by pointer, so Probe can be moved while QProcess itself cannot.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    // The name is always the first argument, and a message is added only when one is given.
    // Separate channels keep standard error out of the output that is parsed.
    void start(const QString &name, const QString &message = QString())
    {
        QStringList args{name};
        if (!message.isEmpty())
            args << message;
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(probePath(), args);
    }
    // Reads until one full line or 20000 ms. The first line is the role ("first" or "second"); on
    // a timeout the partial or empty text fails the comparison.
    QString role()
    {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(QLatin1Char('\n')) && timer.elapsed() < 20000) {
            process->waitForReadyRead(100);
            output += QString::fromUtf8(process->readAllStandardOutput());
        }
        return output.section(QLatin1Char('\n'), 0, 0);
    }
    // Output accumulates, so this returns every "msg:" line received so far, with the prefix
    // stripped, not only new ones.
    QStringList messages()
    {
        output += QString::fromUtf8(process->readAllStandardOutput());
        QStringList out;
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("msg:")))
                out << line.mid(4);
        }
        return out;
    }
    ~Probe()
    {
        // A probe still running is killed, so a first instance cannot outlive its test and claim
        // the name later.
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    QString output;
};

// Runs a later start to its end and returns its role and exit code.
QPair<QString, int> runLater(const QString &name, const QString &message = QString())
{
    // The role is read before waiting for the end, because a later start prints it and then exits.
    Probe p;
    p.start(name, message);
    const QString role = p.role();
    p.process->waitForFinished(20000);
    return {role, p.process->exitCode()};
}

} // namespace

class TestSingleApp : public QObject
{
    Q_OBJECT

    int nameCounter = 0;
    QString freshName()
    {
        // The process id and a counter keep each name unique across tests and across concurrent
        // runs, so no stray instance meets this one.
        return QStringLiteral("varnak-test-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(++nameCounter);
    }

    // Claims the first instance in this process under a fresh name.
    std::unique_ptr<SingleAppHandler> claim(QStringList *received)
    {
        // The key and the server name follow the application name, so a fresh name gives a server
        // that nobody else uses.
        QCoreApplication::setApplicationName(freshName());
        auto guard = std::make_unique<SingleAppHandler>();
        // Returns null when another instance already holds the name; callers verify the result.
        if (!guard->claimInstance())
            return nullptr;
        connect(guard.get(), &SingleAppHandler::incomingMessage, this,
                [received](const QString &msg) { *received << msg; });
        return guard;
    }

    // Sends the marker on a connection of its own and waits until it came
    // through: everything written before has been read by then.
    bool sync(QStringList *received)
    {
        // Counts the markers first, so several syncs in one test each wait for their own. Returns
        // false if the connection fails within 2000 ms or the marker is not seen within 10000 ms.
        const int before = received->count(QLatin1String(kMarker));
        QLocalSocket s;
        s.connectToServer(SingleAppHandler::serverName());
        if (!s.waitForConnected(2000))
            return false;
        s.write(QByteArray(kMarker) + '\n');
        s.flush();
        return QTest::qWaitFor([&]() { return received->count(QLatin1String(kMarker)) > before; },
                               10000);
    }

private slots:
    // Restores the name that claim and the key tests change.
    void cleanup() { QCoreApplication::setApplicationName(QStringLiteral("varnak")); }

    void instanceKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // The expected keys are fixed strings, one per name. A derived name and a non-ASCII name
        // each give a different key.
        QTest::newRow("varnak")
            << "varnak"
            << "316bd7437465fa6a070d3b0b6cbc4a9de677498132f2fb5591a63abd81383c90";
        QTest::newRow("other build")
            << "varnak-other"
            << "7a04a33d4d5e9977504ad75c2a74db84bc5b2d8b73324d438cec9517198286bf";
        QTest::newRow("utf-8 name")
            << QString::fromUtf8("варнак")
            << "a8cbf663015868bfeee9e02b61caf0edc2eb9070212052eda615c7fc63e767fb";
    }
    void instanceKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCoreApplication::setApplicationName(name);
        QCOMPARE(SingleAppHandler::instanceKey(), key);
        // Socket in the user's runtime folder, named by the key.
        QCOMPARE(SingleAppHandler::serverName(),
                 QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QLatin1Char('/') + key);
    }

    // Each chunk is written, then a marker ("|") proves it has been read.
    void lineProtocol_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");
        // Each chunk is followed by a marker, so the lists show when each line was delivered. A
        // split line arrives only after its end, and a split UTF-8 character is joined whole.
        QTest::newRow("two lines in one write")
            << QList<QByteArray>{"show\nhide\n"} << QStringList{"show", "hide", "|"};
        QTest::newRow("line split across writes")
            << QList<QByteArray>{"sh", "ow\n"} << QStringList{"|", "show", "|"};
        QTest::newRow("empty lines skipped")
            << QList<QByteArray>{"show\n\n\n\nhide\n"} << QStringList{"show", "hide", "|"};
        // A line feed at the start of a connection withholds every line on that connection, so
        // only the markers arrive.
        QTest::newRow("leading line feed holds the connection's lines")
            << QList<QByteArray>{"\nshow\n", "hide\n"} << QStringList{"|", "|"};
        // A line without an end is never delivered.
        QTest::newRow("unfinished line") << QList<QByteArray>{"show"} << QStringList{"|"};
        QTest::newRow("character split across writes")
            << QList<QByteArray>{"h\xc3", "\xa9llo\n"}
            << QStringList{"|", QString::fromUtf8("h\xc3\xa9llo"), "|"};
    }
    void lineProtocol()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        QLocalSocket client;
        // One client connection carries all chunks of a row, so a split line can be joined across
        // writes.
        client.connectToServer(SingleAppHandler::serverName());
        QVERIFY(client.waitForConnected(2000));
        for (const QByteArray &chunk : chunks) {
            client.write(chunk);
            client.flush();
            QVERIFY(sync(&received));
        }
        QCOMPARE(received, expected);
    }

    void overlongLineDropsConnection()
    {
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        QLocalSocket client;
        client.connectToServer(SingleAppHandler::serverName());
        QVERIFY(client.waitForConnected(2000));
        // A long but bounded line still passes.
        client.write(QByteArray(1000, 'a') + '\n');
        client.flush();
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().size(), 1000);
        // A peer that never ends its line is cut off.
        for (int i = 0; i < 64 && client.state() == QLocalSocket::ConnectedState; ++i) {
            client.write(QByteArray(1024, 'b'));
            client.flush();
            QTest::qWait(20);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
        // Nothing of the unbroken line is delivered; only the 1000-byte line remains.
        QCOMPARE(received.size(), 1);
    }

    void connectionLimits()
    {
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        // Eight idle peers, then a real start: the oldest makes room.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(SingleAppHandler::serverName());
            QVERIFY(idle.back()->waitForConnected(2000));
        }
        // The sync connection is the ninth. Its arrival makes the server drop the oldest idle
        // peer, while the newest stays.
        QVERIFY(sync(&received));
        QTRY_COMPARE(idle.front()->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(idle.back()->state(), QLocalSocket::ConnectedState);
        // Idle connections do not live long (a few seconds).
        QTRY_COMPARE_WITH_TIMEOUT(idle.back()->state(), QLocalSocket::UnconnectedState, 20000);
    }

    // Destroying the guard with clients attached closes them cleanly.
    void destroyWithClients()
    {
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<QLocalSocket>());
            clients.back()->connectToServer(SingleAppHandler::serverName());
            QVERIFY(clients.back()->waitForConnected(2000));
            // Each client leaves an unfinished line, so the guard is destroyed while it still
            // holds partial data.
            clients.back()->write("partial");
            clients.back()->flush();
        }
        QVERIFY(sync(&received));
        const QString socketFile = SingleAppHandler::serverName();
        // Destroying the guard must disconnect every client and remove the socket file. A new
        // guard under the same name then claims the first instance.
        guard.reset();
        for (auto &c : clients)
            QTRY_COMPARE(c->state(), QLocalSocket::UnconnectedState);
        QVERIFY(!QFileInfo::exists(socketFile));
        // The next start is a first instance again.
        auto again = std::make_unique<SingleAppHandler>();
        QVERIFY(again->claimInstance());
    }

    // A runtime folder that belongs to someone else is not used.
    void foreignRuntimeFolderRefused()
    {
        // Only root can give a folder to another user, so other users skip.
        if (getuid() != 0)
            QSKIP("needs root to give a folder away");
        QTemporaryDir scratch;
        const QString foreign = scratch.path() + QStringLiteral("/foreign");
        QVERIFY(QDir().mkpath(foreign));
        // The folder is given to another user and left at owner-only access, so the current user
        // may not use it.
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        QVERIFY(
            QFile::setPermissions(foreign, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(foreign));
        const QString dir = SingleAppHandler::runtimeDirectory();
        // The environment is restored before any check, so a failed check cannot leave it changed.
        qputenv("XDG_RUNTIME_DIR", saved);
        // Another folder is chosen instead. It must belong to the current user and deny read and
        // write to group and others.
        QVERIFY(dir != foreign);
        const QFileInfo info(dir);
        QCOMPARE(info.ownerId(), uint(getuid()));
        QCOMPARE(info.permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    void socketIsPrivate()
    {
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        const QFileInfo socket(SingleAppHandler::serverName());
        QVERIFY(socket.exists());
        // The socket itself must not be readable or writable by group or others.
        QCOMPARE(socket.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // ---- real processes

    void secondStartShowsFirst()
    {
        const QString name = freshName();
        Probe first;
        first.start(name);
        QCOMPARE(first.role(), QStringLiteral("first"));
        // A later start with no message reports "second", exits 0 and delivers "show" to the first
        // instance.
        const auto later = runLater(name);
        QCOMPARE(later.first, QStringLiteral("second"));
        QCOMPARE(later.second, 0);
        QTRY_COMPARE(first.messages(), QStringList{"show"});
        // "hide" reaches it as well; "quit" ends it normally, and then the
        // next start is a first instance again.
        QCOMPARE(runLater(name, QStringLiteral("hide")).first, QStringLiteral("second"));
        QCOMPARE(runLater(name, QStringLiteral("quit")).first, QStringLiteral("second"));
        // "quit" must end the first instance, and it must leave the name free for the next start.
        QVERIFY(first.process->waitForFinished(10000));
        QCOMPARE(first.messages(), (QStringList{"show", "hide", "quit"}));
        Probe next;
        next.start(name);
        QCOMPARE(next.role(), QStringLiteral("first"));
    }

    void differentNamesDoNotMeet()
    {
        // Two names started together must each become a first instance.
        Probe a, b;
        a.start(freshName());
        b.start(freshName());
        QCOMPARE(a.role(), QStringLiteral("first"));
        QCOMPARE(b.role(), QStringLiteral("first"));
    }

    // A first instance that died without cleaning up (a crash, or SIGTERM at
    // logout, which skips destructors) must not block the next start.
    void deadFirstInstance_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void deadFirstInstance()
    {
        QFETCH(int, signal);
        const QString name = freshName();
        Probe dead;
        dead.start(name);
        QCOMPARE(dead.role(), QStringLiteral("first"));
        ::kill(pid_t(dead.process->processId()), signal);
        QVERIFY(dead.process->waitForFinished(10000));
        // It left its socket file behind.
        QCoreApplication::setApplicationName(name);
        QVERIFY(QFileInfo::exists(SingleAppHandler::serverName()));

        Probe next;
        next.start(name);
        // The next start must take over despite the leftover socket file, and must then receive a
        // later start's "show".
        QCOMPARE(next.role(), QStringLiteral("first"));
        // ... and it is a working first instance.
        QCOMPARE(runLater(name).first, QStringLiteral("second"));
        QTRY_COMPARE(next.messages(), QStringList{"show"});
    }

    void racingStarts()
    {
        const QString name = freshName();
        // Ten probes start before any role is read, so they race for the name.
        std::vector<Probe> probes(10);
        for (Probe &p : probes)
            p.start(name);
        int firsts = 0, seconds = 0;
        Probe *winner = nullptr;
        for (Probe &p : probes) {
            // Roles are read in start order. Each call waits for that probe's line.
            const QString role = p.role();
            if (role == QLatin1String("first")) {
                ++firsts;
                winner = &p;
            } else if (role == QLatin1String("second")) {
                ++seconds;
                QVERIFY(p.process->waitForFinished(20000));
                QCOMPARE(p.process->exitCode(), 0);
            }
        }
        // Exactly one winner; the nine others report "second" and exit 0.
        QCOMPARE(firsts, 1);
        QCOMPARE(seconds, 9);
        // No "show" of a racing start is lost.
        QTRY_COMPARE_WITH_TIMEOUT(winner->messages().size(), 9, 10000);
    }
};

VARNAK_TEST_MAIN(TestSingleApp)
#include "tst_singleapp.moc"
