#include "app/singleapphandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtDebug>

#include <unistd.h>

namespace
{

const char kGuardSuffix[] = "_semaphore";
const char kLockSuffix[] = ".lock";

// A lock file whose age never makes it stale: only a dead holder does.
std::unique_ptr<QLockFile> makeLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    return lock;
}

// Whether a first instance answers on its socket.
bool serverAnswers()
{
    QLocalSocket probe;
    probe.connectToServer(SingleAppHandler::serverName(), QIODevice::ReadWrite);
    const bool answered = probe.waitForConnected(SingleAppHandler::kConnectTimeout);
    probe.abort();
    return answered;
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

QString SingleAppHandler::runtimeDirectory()
{
    // $XDG_RUNTIME_DIR, or a private folder Qt makes for this user (mode 0700).
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty())
        return dir;
    // Qt refused the folder (another user's, or not creatable): one of our
    // own, and only if nobody else owns it.
    const auto privateDir = [](const QString &path) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QFileInfo info(path);
        return info.isDir() && info.ownerId() == getuid() &&
               (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) == 0;
    };
    dir = QDir::tempPath() + QStringLiteral("/varnak-runtime-") + QString::number(getuid());
    if (privateDir(dir))
        return dir;
    dir = QDir::homePath() + QStringLiteral("/.varnak-run");
    privateDir(dir);
    return dir;
}

QString SingleAppHandler::serverName()
{
    return runtimeDirectory() + QLatin1Char('/') + instanceKey();
}

bool SingleAppHandler::claimInstance()
{
    const QString key = instanceKey();
    qWarning().noquote() << QStringLiteral("Checking shared memory ") + key;
    const QString base = runtimeDirectory() + QLatin1Char('/') + key;

    // Serialises the test between processes started together. A start that
    // cannot get it in time goes on: the instance lock below is still atomic.
    auto guard = makeLock(base + QLatin1String(kGuardSuffix) + QLatin1String(kLockSuffix));
    if (!guard->tryLock(kGuardLockTimeout))
        qWarning() << "Single instance guard busy, going on without it";

    auto lock = makeLock(base + QLatin1String(kLockSuffix));
    bool first = lock->tryLock(0);
    if (!first) {
        if (serverAnswers()) {
            qWarning().noquote() << QStringLiteral("An instance of ") +
                                        QCoreApplication::applicationName() +
                                        QStringLiteral(" is already running!");
            return false;
        }
        // The holder lives but does not answer (hung, or not ours any more):
        // it does not count as running. Take its place.
        qWarning() << "Instance lock held but nobody answers - taking over";
        QFile::remove(base + QLatin1String(kLockSuffix));
        first = lock->tryLock(0);
    }
    if (first)
        instanceLock = std::move(lock);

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

void SingleAppHandler::sendMessage(const QString &msg)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeout)) {
        qWarning() << "Cannot connect to app server - is it running?";
        return;
    }
    socket.write(msg.toUtf8() + '\n');
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kConnectTimeout);
    socket.disconnectFromServer();
    qWarning().noquote() << QStringLiteral("Sent ") + msg + QStringLiteral(" to other instance");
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
