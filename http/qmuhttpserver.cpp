#include "qmuhttpserver.h"

#include "httpclient.h"
#include "httplog.h"
#include "password.h"

#include <QDebug>
#include <QHash>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace varnak::http;

quint16 varnak::http::storedPort(QString *text)
{
    QString stored = QSettings().value(QLatin1String(kPortKey)).toString().trimmed();
    // "Port=" in the file is no value, as if the key were absent.
    if (stored.isEmpty())
        stored = QString::number(kDefaultPort);
    if (text)
        *text = stored;
    bool ok = false;
    const int port = stored.toInt(&ok, 10);
    return ok && port >= kMinPort && port <= kMaxPort ? quint16(port) : 0;
}

QString varnak::http::storedAddress()
{
    return QSettings().value(QLatin1String(kAddressKey)).toString().trimmed();
}

QString varnak::http::storedPasswordHash()
{
    return QSettings().value(QLatin1String(kPasswordKey)).toString().trimmed();
}

bool varnak::http::actionsNeedPassword()
{
    return !storedPasswordHash().isEmpty();
}

bool varnak::http::setPassword(const QString &newPassword)
{
    // A browser cannot send it back, and the check refuses it.
    if (newPassword.contains(QChar(0)))
        return false;
    QSettings settings;
    if (newPassword.isEmpty())
        settings.remove(QLatin1String(kPasswordKey));
    else
        settings.setValue(QLatin1String(kPasswordKey), password::make(newPassword));
    return true;
}

QStringList varnak::http::allowedHosts()
{
    const QVariant value = QSettings().value(QLatin1String(kHostsKey));
    // One name in the file reads as a string, several (a, b) as a list.
    QStringList names = value.toStringList();
    if (names.size() == 1)
        names = names.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return names;
}

QMUHttpServer::QMUHttpServer(QObject *parent)
    : QObject(parent), acceptRetry(new QTimer(this)), trimTimer(new QTimer(this)),
      requestDeadlineMs(kRequestDeadlineMs)
{
    acceptRetry->setSingleShot(true);
    acceptRetry->setInterval(kAcceptRetryMs);
    connect(acceptRetry, &QTimer::timeout, this, &QMUHttpServer::updateAccepting);
    trimTimer->setSingleShot(true);
    trimTimer->setInterval(kTrimAfterLoadMs);
    connect(trimTimer, &QTimer::timeout, this, &QMUHttpServer::trimAfterLoad);
}

QMUHttpServer::~QMUHttpServer()
{
    stop();
}

quint16 QMUHttpServer::serverPort() const
{
    return listener ? listener->serverPort() : 0;
}

void QMUHttpServer::start()
{
    if (listener)
        stop();

    listener = new QTcpServer(this);
    // Connections are taken as they are accepted (or left in the kernel's
    // backlog while none can be taken), not queued inside the program.
    listener->setMaxPendingConnections(1);
    connect(listener, &QTcpServer::newConnection, this, &QMUHttpServer::newConnection);
    connect(listener, &QTcpServer::acceptError, this, &QMUHttpServer::acceptFailed);

    QString portText;
    const quint16 port = storedPort(&portText);
    const QString addressText = storedAddress();
    QHostAddress address(QHostAddress::Any);
    const bool addressOk = addressText.isEmpty() || address.setAddress(addressText);
    failure.clear();
    failureMayRecover = false;
    if (port != 0 && addressOk && listener->listen(address, port)) {
        qCDebug(lcHttp) << listener->isListening() << "- http listeninig on port" << port;
        return;
    }
    // With an address set, the warning names it with the port.
    QString where = port != 0 ? QString::number(port) : portText;
    if (!addressText.isEmpty()) {
        const bool v6 = addressOk && address.protocol() == QAbstractSocket::IPv6Protocol;
        where = (v6 ? QLatin1Char('[') + addressText + QLatin1Char(']') : addressText) +
                QLatin1Char(':') + where;
    }
    const QString why = port == 0   ? tr("the port is not a number from 1 to 65535")
                        : addressOk ? listener->errorString()
                                    : tr("not an IP address");
    failure = tr("Unable to start the server at %1: %2").arg(where, why);
    failureMayRecover =
        port != 0 && addressOk &&
        (listener->serverError() == QAbstractSocket::SocketAddressNotAvailableError ||
         listener->serverError() == QAbstractSocket::AddressInUseError);
    qCWarning(lcHttp).noquote() << failure;
    delete listener;
    listener = nullptr;
}

QString QMUHttpServer::listeningAt() const
{
    if (!listener)
        return QString();
    const QHostAddress address = listener->serverAddress();
    const QString port = QString::number(listener->serverPort());
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv6 ||
        address == QHostAddress::AnyIPv4)
        return tr("all interfaces, port %1").arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString(), port);
    return QStringLiteral("%1:%2").arg(address.toString(), port);
}

void QMUHttpServer::stop()
{
    if (!listener)
        return;
    const QList<int> ids = clients.keys();
    for (int id : ids)
        delete clients.take(id);
    // Closed ones may still be on the stack (stop() from within their answer).
    for (HttpClient *client : qAsConst(closed))
        client->deleteLater();
    closed.clear();
    acceptRetry->stop();
    acceptFailing = false;
    listener->close();
    delete listener;
    listener = nullptr;
}

void QMUHttpServer::newConnection()
{
    if (accepting)
        return; // re-entered while making room; the loop below goes on
    accepting = true;
    while (listener && listener->hasPendingConnections()) {
        if (clients.size() >= kMaxClients && !makeRoom())
            break; // every connection is busy: the rest waits until one closes
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            break;
        acceptFailing = false;
        const int id = int(socket->socketDescriptor());
        qCDebug(lcHttp) << "Connected new client with ID" << id;

        ++acceptedSinceTrim;
        auto *client = new HttpClient(socket, this);
        client->setRequestDeadline(requestDeadlineMs);
        // The descriptor is reused only once the old socket is gone, so the
        // displaced connection is dead; dispose of it here.
        if (HttpClient *displaced = clients.value(id)) {
            displaced->disconnect(this);
            displaced->deleteLater();
        }
        clients.insert(id, client);
        connect(client, &HttpClient::closing, this, [this, client] { clientClosing(client); });
        connect(client, &HttpClient::message, this, [this, client] { clientMessage(client); });
    }
    accepting = false;
    updateAccepting();
}

// Frees one place for a new connection, the way busy servers shed idle
// connections: of the peer address holding the most idle connections, the
// connection that has gone longest without completing a request is closed
// (so a peer opening sockets in bulk displaces its own first). One whose
// request is waiting to be read is served instead. False when no connection
// can give way (all are answering or closing; they end by themselves within
// the request deadline).
bool QMUHttpServer::makeRoom()
{
    while (clients.size() >= kMaxClients) {
        QHash<QHostAddress, int> idleFrom;
        for (const HttpClient *c : qAsConst(clients)) {
            if (c->isIdle())
                ++idleFrom[c->socket()->peerAddress()];
        }
        int victimId = 0;
        HttpClient *victim = nullptr;
        int victimPeers = 0;
        for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
            HttpClient *c = it.value();
            if (!c->isIdle())
                continue;
            const int peers = idleFrom.value(c->socket()->peerAddress());
            if (!victim || peers > victimPeers ||
                (peers == victimPeers && c->sinceProgressNs() > victim->sinceProgressNs())) {
                victim = c;
                victimId = it.key();
                victimPeers = peers;
            }
        }
        if (!victim)
            return false;
        if (victim->takeWaitingInput())
            continue; // it had a request after all: answered, or closing
        qCDebug(lcHttp) << "Dropping idle client" << victimId << "for a new connection";
        clients.remove(victimId);
        delete victim;
    }
    return true;
}

void QMUHttpServer::clientClosing(HttpClient *client)
{
    qCDebug(lcHttp) << "Closing client" << client;

    auto it = clients.begin();
    while (it != clients.end() && it.value() != client)
        ++it;
    if (it == clients.end() || it.key() <= 0)
        return;
    qCDebug(lcHttp) << "Was" << it.key();
    clients.erase(it);
    // Nothing more from it (cheaper than disconnecting, which walks every
    // connection of the object).
    client->blockSignals(true);
    // Under a stream of connections the queued deletion can wait behind
    // thousands of socket events; the connections closed before this one
    // are off the stack, so they go now rather than pile up.
    if (closed.size() >= kMaxClients) {
        qDeleteAll(closed);
        closed.clear();
    }
    closed.append(client);
    if (closed.size() == 1)
        QMetaObject::invokeMethod(this, &QMUHttpServer::deleteClosed, Qt::QueuedConnection);
    updateAccepting();
}

void QMUHttpServer::deleteClosed()
{
    qDeleteAll(closed);
    closed.clear();
    if (clients.isEmpty() && acceptedSinceTrim >= kTrimAfterConnections)
        trimTimer->start();
}

// Many connections at once leave the heap in pieces that malloc keeps for
// itself (socket buffers and notifiers of many sizes, freed in any order):
// once the load is over, they go back to the system.
void QMUHttpServer::trimAfterLoad()
{
    if (!clients.isEmpty())
        return; // busy again; the next quiet moment trims
    acceptedSinceTrim = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void QMUHttpServer::clientMessage(HttpClient *client)
{
    qCDebug(lcHttp) << "New message from client" << client->socket()->socketDescriptor();
    qCDebug(lcHttp) << "URL:" << Quoted(client->url());
    emit newMessage(client);
}

// Accepting is paused while every place is taken by a connection that cannot
// give way, and for a short while after accept() failed; QTcpServer pauses
// itself on such a failure and never resumes on its own.
void QMUHttpServer::updateAccepting()
{
    if (!listener || accepting)
        return;
    if (acceptRetry->isActive())
        return;
    bool full = clients.size() >= kMaxClients;
    if (full) {
        full = std::none_of(clients.cbegin(), clients.cend(),
                            [](const HttpClient *c) { return c->isIdle(); });
    }
    if (full) {
        listener->pauseAccepting();
        return;
    }
    if (listener->hasPendingConnections())
        newConnection(); // comes back here once the queue is taken
    else
        listener->resumeAccepting();
}

void QMUHttpServer::acceptFailed()
{
    if (!acceptFailing && listener)
        qCWarning(lcHttp) << "Cannot accept a connection:" << listener->errorString();
    acceptFailing = true;
    acceptRetry->start();
}
