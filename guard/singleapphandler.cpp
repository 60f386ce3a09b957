#include "guard/singleapphandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Debug lines of this part, off unless QT_LOGGING_RULES="varnak.app.debug=true".
Q_LOGGING_CATEGORY(lcApp, "varnak.app", QtInfoMsg)
} // namespace

namespace
{

const char kGuardSuffix[] = "_semaphore";
const char kLockSuffix[] = ".lock";
constexpr int kGuardRetry = 20; // ms between two looks at a busy guard

// A lock file whose age never makes it stale: only a dead holder does.
std::unique_ptr<QLockFile> makeLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    return lock;
}

// Whether a first instance answers on its socket.
bool serverAnswers(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::ReadWrite);
    const bool answered = probe.waitForConnected(SingleAppHandler::kConnectTimeout);
    probe.abort();
    return answered;
}

enum class Keeper {
    Running, // a live process holds the lock
    Nobody,  // abandoned (removed now) or released meanwhile
    Unknown, // cannot be opened, or not a lock file at all
};

// Who keeps a lock file that QLockFile did not take. QLockFile judges by the
// pid written inside, which it cannot read from a damaged or unreadable file;
// every holder also keeps a kernel lock on the file for as long as it lives,
// and that one tells. An abandoned file is removed under that lock, so a
// holder that just took it is never robbed.
Keeper keeperOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Keeper::Nobody : Keeper::Unknown;
    Keeper keeper = Keeper::Unknown;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Busy, or a file system without such locks: take it as alive.
            keeper = Keeper::Running;
        } else {
            struct stat named;
            const bool same = ::lstat(native.constData(), &named) == 0 &&
                              named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
            if (!same || ::unlink(native.constData()) == 0)
                keeper = Keeper::Nobody;
        }
    }
    ::close(fd);
    return keeper;
}

enum class LockState { Taken, Held, Unusable };

// QLockFile reads a lock file it could not create to judge its holder, and
// would wait for good on a FIFO (or a link to one) at the path. The runtime
// folder is private, so such a thing is a leftover of this user's: it goes,
// and only what cannot be removed (a folder) makes the lock unusable.
bool onlyRegularFileAt(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named;
    if (::lstat(native.constData(), &named) != 0 || S_ISREG(named.st_mode))
        return true;
    qWarning().noquote() << QStringLiteral("Not a lock file, removed: ") + path;
    return !S_ISDIR(named.st_mode) && ::unlink(native.constData()) == 0;
}

LockState takeLock(QLockFile &lock, const QString &path)
{
    if (!onlyRegularFileAt(path))
        return LockState::Unusable;
    // A few rounds: a racing start may take a lock freed in between.
    for (int round = 0; round < 3; ++round) {
        if (lock.tryLock(0))
            return LockState::Taken;
        if (lock.error() != QLockFile::LockFailedError)
            return LockState::Unusable;
        switch (keeperOf(path)) {
        case Keeper::Running:
            return LockState::Held;
        case Keeper::Unknown:
            return LockState::Unusable;
        case Keeper::Nobody:
            break;
        }
    }
    return LockState::Held;
}

// Opens path as a folder without following a link, making it first when
// asked to.
int openFolder(const QByteArray &native, bool create)
{
    if (create && ::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return -1;
    return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

SingleAppHandler::SingleAppHandler(QObject *parent) : QObject(parent) {}

SingleAppHandler::~SingleAppHandler()
{
    // close() may emit disconnected() at once: work on a copy and cut the
    // sockets loose first, so nothing changes the hash under the loop.
    const QList<QLocalSocket *> sockets = clientOrder;
    clientBuffers.clear();
    clientOrder.clear();
    for (QLocalSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        delete socket;
    }
    if (server) {
        server->close(); // removes the socket file while the lock is still ours
        delete server;
        server = nullptr;
    }
    instanceLock.reset();
}

QString SingleAppHandler::instanceKey()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QCoreApplication::applicationName().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

bool SingleAppHandler::privateFolder(const QString &path, uint owner, bool create)
{
    if (path.isEmpty())
        return false;
    const int fd = openFolder(QFile::encodeName(path), create);
    if (fd < 0)
        return false;
    // Everything is judged on the opened folder itself: a link swapped in
    // after the check cannot redirect it.
    struct stat st;
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner;
    if (ours && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ours = ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return ours;
}

QString SingleAppHandler::runtimeDirectory()
{
    const uint me = ::geteuid();
    // $XDG_RUNTIME_DIR, or a private folder Qt makes for this user. Qt checks
    // it too, but it is checked here again like every other candidate.
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (privateFolder(standard, me, false))
        return standard;
    // Qt refused the folder (another user's, a link, or not creatable): one
    // of our own, and only if nobody else owns it.
    const QStringList fallbacks{
        QDir::tempPath() + QStringLiteral("/varnak-runtime-") + QString::number(me),
        QDir::homePath() + QStringLiteral("/.varnak-run"),
    };
    for (const QString &dir : fallbacks) {
        if (privateFolder(dir, me, true))
            return dir;
        qWarning().noquote() << QStringLiteral("Runtime folder refused (not a private folder of "
                                               "this user): ") +
                                    dir;
    }
    return QString();
}

QString SingleAppHandler::serverName()
{
    const QString dir = runtimeDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + instanceKey();
}

bool SingleAppHandler::claimInstance()
{
    const QString key = instanceKey();
    qCDebug(lcApp).noquote() << QStringLiteral("Checking shared memory ") + key;
    const QString dir = runtimeDirectory();
    if (dir.isEmpty()) {
        // Better a second instance than none: the board must be pinged.
        qWarning() << "No private runtime folder - running without the single instance guard";
        return true;
    }
    const QString base = dir + QLatin1Char('/') + key;
    const auto alreadyRunning = []() {
        qWarning().noquote() << QStringLiteral("An instance of ") +
                                    QCoreApplication::applicationName() +
                                    QStringLiteral(" is already running!");
        return false;
    };

    // Serialises the test between processes started together. A start that
    // cannot get it goes on without it (the instance lock below is atomic
    // anyway): at once when the guard cannot be used, after a while when
    // racing starts keep it busy.
    const QString guardPath = base + QLatin1String(kGuardSuffix) + QLatin1String(kLockSuffix);
    auto guard = makeLock(guardPath);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const LockState state = takeLock(*guard, guardPath);
        if (state == LockState::Taken)
            break;
        if (state == LockState::Unusable) {
            qWarning().noquote() << QStringLiteral("Single instance guard cannot be used, going "
                                                   "on without it: ") +
                                        guardPath;
            break;
        }
        if (waited.hasExpired(kGuardLockTimeout)) {
            qWarning() << "Single instance guard busy, going on without it";
            break;
        }
        QThread::msleep(kGuardRetry);
    }

    const QString lockPath = base + QLatin1String(kLockSuffix);
    auto lock = makeLock(lockPath);
    switch (takeLock(*lock, lockPath)) {
    case LockState::Taken:
        instanceLock = std::move(lock);
        break;
    case LockState::Held:
        // Its holder lives: it is the instance, even when it does not answer
        // (it could not listen, or its socket was taken away). Taking its
        // place would make two instances ping the same board.
        return alreadyRunning();
    case LockState::Unusable:
        // Nobody can hold this lock; an instance that runs without it is
        // found by its socket.
        if (serverAnswers(base))
            return alreadyRunning();
        qWarning().noquote() << QStringLiteral("Instance lock cannot be used, going on without "
                                               "it: ") +
                                    lockPath;
        break;
    }

    // A socket file left by a dead instance would make listen() fail.
    const QString name = base;
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxConnections);
    connect(server, &QLocalServer::newConnection, this, &SingleAppHandler::processConnection);
    if (!server->listen(name))
        qWarning().noquote() << QStringLiteral("Cannot listen on ") + name + QStringLiteral(": ") +
                                    server->errorString();
    // The guard is released only now, so a racing start finds us listening.
    return true;
}

bool SingleAppHandler::sendMessage(const QString &msg)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeout)) {
        qWarning() << "Cannot connect to app server - is it running?";
        return false;
    }
    socket.write(msg.toUtf8() + '\n');
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kConnectTimeout);
    socket.disconnectFromServer();
    qWarning().noquote() << QStringLiteral("Sent ") + msg + QStringLiteral(" to other instance");
    return true;
}

void SingleAppHandler::processConnection()
{
    while (server->hasPendingConnections()) {
        QLocalSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        // Descriptors are shared with hidapi, the journal and the web
        // server: a peer gets a few connections and a few seconds at most.
        // The oldest connection makes room, so a start's "show" is never
        // locked out by idle peers.
        if (clientBuffers.size() >= kMaxConnections) {
            qWarning() << "Too many instance connections - dropped the oldest";
            dropClient(clientOrder.first());
        }
        connect(socket, &QLocalSocket::disconnected, this, &SingleAppHandler::processDisconnected);
        connect(socket, &QLocalSocket::readyRead, this, &SingleAppHandler::clientReadyRead);
        QTimer::singleShot(kConnectionLifetime, socket, [this, socket]() { dropClient(socket); });
        clientBuffers.insert(socket, QByteArray());
        clientOrder.append(socket);
    }
}

void SingleAppHandler::processDisconnected()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    // Text left in the buffer is discarded.
    clientBuffers.remove(socket);
    clientOrder.removeOne(socket);
    socket->deleteLater();
}

void SingleAppHandler::dropClient(QLocalSocket *socket)
{
    if (!clientBuffers.contains(socket))
        return;
    clientBuffers.remove(socket);
    clientOrder.removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void SingleAppHandler::clientReadyRead()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket || !clientBuffers.contains(socket))
        return;

    // Lines are cut from bytes and decoded whole, so a character split
    // across two reads arrives intact.
    QByteArray &buffer = clientBuffers[socket];
    buffer += socket->readAll();
    while (buffer.contains("\n\n"))
        buffer.replace("\n\n", "\n");

    QStringList messages;
    int end;
    while ((end = buffer.indexOf('\n')) >= 1) {
        messages << QString::fromUtf8(buffer.left(end));
        buffer.remove(0, end + 1);
    }
    // A line that never ends (or a buffer stuck behind a leading line feed)
    // must not grow without bound.
    const bool overflow = buffer.size() > kMaxLineLength;
    if (overflow) {
        qWarning() << "Instance connection sent an overlong line - dropped";
        dropClient(socket);
    }
    for (const QString &msg : messages)
        emit incomingMessage(msg);
}
