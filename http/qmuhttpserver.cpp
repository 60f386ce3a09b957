#include "qmuhttpserver.h"

#include "httpclient.h"

#include <QDebug>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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
    connect(listener, &QTcpServer::newConnection, this, &QMUHttpServer::newConnection);
    connect(listener, &QTcpServer::acceptError, this, &QMUHttpServer::acceptFailed);

    QSettings settings;
    const auto port = quint16(settings.value(QLatin1String(kPortKey), kDefaultPort).toUInt());
    if (listener->listen(QHostAddress::Any, port)) {
        qDebug() << listener->isListening() << "- http listeninig on port"
                 << quint16(settings.value(QLatin1String(kPortKey), kDefaultPort).toUInt());
        return;
    }
    qWarning().noquote()
        << tr("Unable to start the server at %1: %2").arg(port).arg(listener->errorString());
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
    // Take what the listener queued, up to the connection limit; the rest
    // waits until a connection closes (see updateAccepting()).
    while (listener && clients.size() < kMaxClients && listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            break;
        acceptFailing = false;
        const int id = int(socket->socketDescriptor());
        qDebug() << "Connected new client with ID" << id;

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
    updateAccepting();
}

void QMUHttpServer::clientClosing(int)
{
    auto *client = qobject_cast<HttpClient *>(sender());
    if (!client)
        return;
    qDebug() << "Closing client" << client;

    auto it = clients.begin();
    while (it != clients.end() && it.value() != client)
        ++it;
    if (it == clients.end() || it.key() <= 0)
        return;
    qDebug() << "Was" << it.key();
    clients.erase(it);
    client->deleteLater();
    updateAccepting();
}

void QMUHttpServer::clientMessage()
{
    auto *client = qobject_cast<HttpClient *>(sender());
    if (!client)
        return;
    qDebug() << "New message from client" << client->socket()->socketDescriptor();
    qDebug() << "URL:" << client->url();
    emit newMessage(client);
}

// Accepting is paused while the connection limit is reached and for a short
// while after accept() failed; QTcpServer pauses itself on such a failure and
// never resumes on its own.
void QMUHttpServer::updateAccepting()
{
    if (!listener)
        return;
    if (clients.size() >= kMaxClients) {
        listener->pauseAccepting();
        return;
    }
    if (acceptRetry->isActive())
        return;
    if (listener->hasPendingConnections())
        newConnection(); // comes back here once the queue is taken
    else
        listener->resumeAccepting();
}

void QMUHttpServer::acceptFailed()
{
    if (!acceptFailing && listener)
        qWarning() << "Cannot accept a connection:" << listener->errorString();
    acceptFailing = true;
    acceptRetry->start();
}
