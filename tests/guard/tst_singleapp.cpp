// Single-instance guard: the key, the line protocol and its limits in this
// process; first/later instance, crashes and races with real processes.
#include "guard/singleapphandler.h"
#include "testmain.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char kMarker[] = "|";

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_probe");
}

// One probe process; waits until it has told whether it is the first.
struct Probe {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    void start(const QString &name, const QString &message = QString(),
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QStringList args{name};
        if (!message.isEmpty())
            args << message;
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setProcessEnvironment(env);
        process->start(probePath(), args);
    }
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
    // Its diagnostic output so far.
    QString diagnostics()
    {
        errors += QString::fromUtf8(process->readAllStandardError());
        return errors;
    }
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
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    QString output;
    QString errors;
};

struct Later {
    QString role;
    int exitCode = -1;
    QString diagnostics;
    qint64 elapsed = 0; // ms until it told its role
};

// Runs a later start to its end.
Later runLater(const QString &name, const QString &message = QString(),
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Probe p;
    QElapsedTimer timer;
    timer.start();
    p.start(name, message, env);
    Later later;
    later.role = p.role();
    later.elapsed = timer.elapsed();
    p.process->waitForFinished(20000);
    later.exitCode = p.process->exitCode();
    later.diagnostics = p.diagnostics();
    return later;
}

QString keyOf(const QString &name)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex());
}

const QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kOpen =
    kPrivate | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Mode bits of path itself, a link not followed.
int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Another user's uid for a folder this test makes: a real one when root
// may give it away, else none (the caller then asks in another user's name).
bool giveAway(const QString &path)
{
    return getuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

class TestSingleApp : public QObject
{
    Q_OBJECT

    int nameCounter = 0;
    QString freshName()
    {
        return QStringLiteral("varnak-test-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(++nameCounter);
    }

    // Claims the first instance in this process under a fresh name.
    std::unique_ptr<SingleAppHandler> claim(QStringList *received)
    {
        QCoreApplication::setApplicationName(freshName());
        auto guard = std::make_unique<SingleAppHandler>();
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
    void cleanup() { QCoreApplication::setApplicationName(QStringLiteral("varnak")); }

    void instanceKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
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
        QTest::newRow("two lines in one write")
            << QList<QByteArray>{"show\nhide\n"} << QStringList{"show", "hide", "|"};
        QTest::newRow("line split across writes")
            << QList<QByteArray>{"sh", "ow\n"} << QStringList{"|", "show", "|"};
        QTest::newRow("empty lines skipped")
            << QList<QByteArray>{"show\n\n\n\nhide\n"} << QStringList{"show", "hide", "|"};
        QTest::newRow("leading line feed holds the connection's lines")
            << QList<QByteArray>{"\nshow\n", "hide\n"} << QStringList{"|", "|"};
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
            clients.back()->write("partial");
            clients.back()->flush();
        }
        QVERIFY(sync(&received));
        const QString socketFile = SingleAppHandler::serverName();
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
        if (getuid() != 0)
            QSKIP("needs root to give a folder away");
        QTemporaryDir scratch;
        const QString foreign = scratch.path() + QStringLiteral("/foreign");
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        QVERIFY(
            QFile::setPermissions(foreign, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(foreign));
        const QString dir = SingleAppHandler::runtimeDirectory();
        qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY(dir != foreign);
        const QFileInfo info(dir);
        QCOMPARE(info.ownerId(), uint(getuid()));
        QCOMPARE(info.permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    // The check every runtime folder passes before the socket and the locks
    // go there: a link is never followed, another user's folder never
    // touched. "theirs" is a folder of another owner: given away when the
    // test runs as root, else judged in another user's name.
    void privateFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("modeAfter"); // of the folder (a link's target), -1: none

        QTest::newRow("missing, made") << "missing" << true << true << 0700;
        QTest::newRow("missing, not made") << "missing" << false << false << -1;
        QTest::newRow("ours") << "ours" << false << true << 0700;
        QTest::newRow("ours, open to others: closed") << "ours open" << true << true << 0700;
        QTest::newRow("another user's") << "theirs" << true << false << 0755;
        QTest::newRow("link to a folder of ours") << "link" << true << false << 0755;
        QTest::newRow("link to another user's folder") << "link theirs" << true << false << 0755;
        QTest::newRow("dangling link") << "dangling" << true << false << -1;
        QTest::newRow("a file") << "file" << true << false << 0644;
    }
    void privateFolder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, create);
        QFETCH(bool, accepted);
        QFETCH(int, modeAfter);
        QTemporaryDir scratch;
        const QString path = scratch.path() + QStringLiteral("/run");
        const QString target = scratch.path() + QStringLiteral("/target");
        uint owner = ::geteuid();
        if (kind == QLatin1String("ours")) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(QFile::setPermissions(path, kPrivate));
        } else if (kind == QLatin1String("ours open") || kind == QLatin1String("theirs")) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(QFile::setPermissions(path, kOpen));
            if (kind == QLatin1String("theirs") && !giveAway(path))
                owner += 1;
        } else if (kind.startsWith(QLatin1String("link"))) {
            QVERIFY(QDir().mkdir(target));
            QVERIFY(QFile::setPermissions(target, kOpen));
            if (kind == QLatin1String("link theirs"))
                giveAway(target);
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        const bool isLink = QFileInfo(path).isSymLink();

        QCOMPARE(SingleAppHandler::privateFolder(path, owner, create), accepted);
        QCOMPARE(modeOf(isLink ? target : path), modeAfter);
        // A link stays a link and nothing appears behind it.
        QCOMPARE(QFileInfo(path).isSymLink(), isLink);
        if (isLink && modeAfter >= 0)
            QVERIFY(QDir(target).isEmpty());
    }

    // With $XDG_RUNTIME_DIR unset, links put in the temp folder under the
    // names of the runtime folders lead nowhere: the program runs with a
    // folder of its own, or without the guard, and the folder behind the
    // links (another user's when the test runs as root) stays as it was.
    void fallbackFolderIgnoresLinks_data()
    {
        QTest::addColumn<bool>("homeLinked");
        QTest::newRow("temp folder linked") << false;
        QTest::newRow("temp and home folders linked") << true;
    }
    void fallbackFolderIgnoresLinks()
    {
        QFETCH(bool, homeLinked);
        QTemporaryDir scratch;
        const QString victim = scratch.path() + QStringLiteral("/victim");
        const QString home = scratch.path() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QFile::setPermissions(victim, kOpen));
        giveAway(victim);
        const uint uid = ::geteuid();
        const QString user = QString::fromLocal8Bit(::getpwuid(uid)->pw_name);
        for (const QString &link :
             {QStringLiteral("/runtime-") + user, QStringLiteral("/varnak-runtime-%1").arg(uid)})
            QVERIFY(QFile::link(victim, scratch.path() + link));
        if (homeLinked)
            QVERIFY(QFile::link(victim, home + QStringLiteral("/.varnak-run")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), scratch.path());
        env.insert(QStringLiteral("HOME"), home);
        const QString name = freshName();
        Probe first;
        first.start(name, QString(), env);
        QCOMPARE(first.role(), QStringLiteral("first"));
        if (!homeLinked) {
            // A working guard in a folder of its own.
            const QString own = home + QStringLiteral("/.varnak-run");
            QVERIFY(QFileInfo::exists(own + QLatin1Char('/') + keyOf(name)));
            QCOMPARE(modeOf(own), 0700);
            const Later later = runLater(name, QString(), env);
            QCOMPARE(later.role, QStringLiteral("second"));
            QCOMPARE(later.exitCode, 0);
            QTRY_COMPARE(first.messages(), QStringList{"show"});
        }
        QCOMPARE(modeOf(victim), 0755);
        QVERIFY(QDir(victim).isEmpty());
    }

    void socketIsPrivate()
    {
        QStringList received;
        auto guard = claim(&received);
        QVERIFY(guard);
        const QFileInfo socket(SingleAppHandler::serverName());
        QVERIFY(socket.exists());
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
        const Later later = runLater(name);
        QCOMPARE(later.role, QStringLiteral("second"));
        QCOMPARE(later.exitCode, 0);
        QTRY_COMPARE(first.messages(), QStringList{"show"});
        // "hide" reaches it as well; "quit" ends it normally, and then the
        // next start is a first instance again.
        QCOMPARE(runLater(name, QStringLiteral("hide")).role, QStringLiteral("second"));
        QCOMPARE(runLater(name, QStringLiteral("quit")).role, QStringLiteral("second"));
        QVERIFY(first.process->waitForFinished(10000));
        QCOMPARE(first.messages(), (QStringList{"show", "hide", "quit"}));
        Probe next;
        next.start(name);
        QCOMPARE(next.role(), QStringLiteral("first"));
    }

    void differentNamesDoNotMeet()
    {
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
        QCOMPARE(next.role(), QStringLiteral("first"));
        // ... and it is a working first instance.
        QCOMPARE(runLater(name).role, QStringLiteral("second"));
        QTRY_COMPARE(next.messages(), QStringList{"show"});
    }

    // An instance that runs but cannot be reached (it could not listen, or
    // its socket was taken away) stays the only one: later starts report it
    // and end with 1; the first said once that it cannot listen.
    void liveHolderNeverReplaced_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("listenWarnings");
        QTest::newRow("socket removed") << "removed" << 0;
        QTest::newRow("directory in the socket's place") << "directory" << 1;
        QTest::newRow("socket path longer than 107 bytes") << "long" << 1;
    }
    void liveHolderNeverReplaced()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, listenWarnings);
        const QString name = freshName();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir scratch;
        QString runDir = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (obstacle == QLatin1String("long")) {
            runDir = scratch.path() + QLatin1Char('/') + QString(60, QLatin1Char('r'));
            QVERIFY(QDir().mkpath(runDir));
            QVERIFY(QFile::setPermissions(runDir, kPrivate));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runDir);
        }
        const QString socketPath = runDir + QLatin1Char('/') + keyOf(name);
        QVERIFY(QFile::encodeName(socketPath).size() > 107 || obstacle != QLatin1String("long"));
        if (obstacle == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(socketPath));

        Probe first;
        first.start(name, QString(), env);
        QCOMPARE(first.role(), QStringLiteral("first"));
        if (obstacle == QLatin1String("removed"))
            QVERIFY(QFile::remove(socketPath));

        for (int i = 0; i < 2; ++i) {
            const Later later = runLater(name, QString(), env);
            QCOMPARE(later.role, QStringLiteral("second"));
            QCOMPARE(later.exitCode, 1);
            QVERIFY2(later.diagnostics.contains(
                         QLatin1String("Cannot connect to app server - is it running?")),
                     qPrintable(later.diagnostics));
            QVERIFY(!later.diagnostics.contains(QLatin1String("Cannot listen")));
        }
        QCOMPARE(first.process->state(), QProcess::Running);
        QCOMPARE(first.diagnostics().count(QLatin1String("Cannot listen on")), listenWarnings);
    }

    // A serialising lock that cannot be had (no file, unreadable, damaged)
    // is no reason to wait: starts go on at once and the guard still works.
    // The instance lock in the same state must neither block the program
    // nor let it multiply. A FIFO (or a link to one) in a lock's place would
    // block whoever opens it to read: it is never opened.
    void unusableLocks_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("obstacle");
        const QString guard = QStringLiteral("_semaphore.lock");
        const QString instance = QStringLiteral(".lock");
        for (const char *obstacle : {"directory", "empty file", "damaged file", "unreadable file",
                                     "FIFO", "link to a FIFO"}) {
            QTest::addRow("serialising lock: %s", obstacle)
                << guard << QString::fromLatin1(obstacle);
            QTest::addRow("instance lock: %s", obstacle)
                << instance << QString::fromLatin1(obstacle);
        }
    }
    void unusableLocks()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, obstacle);
        const QString name = freshName();
        const QString path = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QLatin1Char('/') +
                             keyOf(name) + suffix;
        const QString fifo =
            obstacle == QLatin1String("FIFO") ? path : path + QStringLiteral(".fifo");
        if (obstacle == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else if (obstacle.contains(QLatin1String("FIFO"))) {
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            if (fifo != path)
                QVERIFY(QFile::link(fifo, path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (obstacle == QLatin1String("damaged file"))
                file.write("not a lock\n");
            file.close();
            if (obstacle == QLatin1String("unreadable file")) {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
                giveAway(path);
            }
        }

        // Starting waits for a racing start, 10 s at most; here nobody
        // races, so half of that is far too long.
        Probe running;
        QElapsedTimer timer;
        timer.start();
        running.start(name);
        QCOMPARE(running.role(), QStringLiteral("first"));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        const Later later = runLater(name);
        QCOMPARE(later.role, QStringLiteral("second"));
        QCOMPARE(later.exitCode, 0);
        QVERIFY2(later.elapsed < 5000, qPrintable(QString::number(later.elapsed)));
        QTRY_COMPARE(running.messages(), QStringList{"show"});
        QFile::setPermissions(path, kPrivate);
        QDir(path).removeRecursively();
        QFile::remove(path);
        QFile::remove(fifo);
    }

    void racingStarts()
    {
        const QString name = freshName();
        std::vector<Probe> probes(10);
        for (Probe &p : probes)
            p.start(name);
        int firsts = 0, seconds = 0;
        Probe *winner = nullptr;
        for (Probe &p : probes) {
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
        QCOMPARE(firsts, 1);
        QCOMPARE(seconds, 9);
        // No "show" of a racing start is lost.
        QTRY_COMPARE_WITH_TIMEOUT(winner->messages().size(), 9, 10000);
    }
};

VARNAK_TEST_MAIN(TestSingleApp)
#include "tst_singleapp.moc"
