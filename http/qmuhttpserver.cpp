#include "qmuhttpserver.h"

#include "httpclient.h"
#include "httplog.h"

#include <QDebug>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace varnak::http;

QMUHttpServer::QMUHttpServer(QObject *parent)
    : QObject(parent), acceptRetry(new QTimer(this)), requestDeadlineMs(kRequestDeadlineMs)
{
    acceptRetry->setSingleShot(true);
    acceptRetry->setInterval(kAcceptRetryMs);
    connect(acceptRetry, &QTimer::timeout, this, &QMUHttpServer::updateAccepting);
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

    QSettings settings;
    const auto port = quint16(settings.value(QLatin1String(kPortKey), kDefaultPort).toUInt());
    const QString addressText = settings.value(QLatin1String(kAddressKey)).toString().trimmed();
    QHostAddress address(QHostAddress::Any);
    const bool addressOk = addressText.isEmpty() || address.setAddress(addressText);
    if (addressOk && listener->listen(address, port)) {
        qCDebug(lcHttp) << listener->isListening() << "- http listeninig on port"
                        << quint16(settings.value(QLatin1String(kPortKey), kDefaultPort).toUInt());
        return;
    }
    // With an address set, the warning names it with the port.
    QString where = QString::number(port);
    if (!addressText.isEmpty()) {
        const bool v6 = addressOk && address.protocol() == QAbstractSocket::IPv6Protocol;
        where = (v6 ? QLatin1Char('[') + addressText + QLatin1Char(']') : addressText) +
                QLatin1Char(':') + where;
    }
    const QString why = addressOk ? listener->errorString() : tr("not an IP address");
    qCWarning(lcHttp).noquote() << tr("Unable to start the server at %1: %2").arg(where, why);
    delete listener;
    listener = nullptr;
}

void QMUHttpServer::stop()
{
    if (!listener)
        return;
    const QList<int> ids = clients.keys();
    for (int id : ids)
        delete clients.take(id);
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

        auto *client = new HttpClient(socket, this);
        client->setRequestDeadline(requestDeadlineMs);
        // The descriptor is reused only once the old socket is gone, so the
        // displaced connection is dead; dispose of it here.
        if (HttpClient *displaced = clients.value(id)) {
            displaced->disconnect(this);
            displaced->deleteLater();
        }
        clients.insert(id, client);
        connect(client, &HttpClient::closing, this, &QMUHttpServer::clientClosing);
        connect(client, &HttpClient::message, this, &QMUHttpServer::clientMessage);
    }
    accepting = false;
    updateAccepting();
}

// Frees one place for a new connection, the way busy servers shed idle
// connections: the connection that has gone longest without completing a
// request is closed. One whose request is waiting to be read is served first
// instead. False when no connection can give way (all are answering or
// closing; they end by themselves within the request deadline).
bool QMUHttpServer::makeRoom()
{
    while (clients.size() >= kMaxClients) {
        int victimId = 0;
        HttpClient *victim = nullptr;
        for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
            HttpClient *c = it.value();
            if (c->isIdle() && (!victim || c->msSinceProgress() > victim->msSinceProgress())) {
                victim = c;
                victimId = it.key();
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

void QMUHttpServer::clientClosing(int)
{
    auto *client = qobject_cast<HttpClient *>(sender());
    if (!client)
        return;
    qCDebug(lcHttp) << "Closing client" << client;

    auto it = clients.begin();
    while (it != clients.end() && it.value() != client)
        ++it;
    if (it == clients.end() || it.key() <= 0)
        return;
    qCDebug(lcHttp) << "Was" << it.key();
    clients.erase(it);
    client->deleteLater();
    updateAccepting();
}

void QMUHttpServer::clientMessage()
{
    auto *client = qobject_cast<HttpClient *>(sender());
    if (!client)
        return;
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
