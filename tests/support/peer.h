#pragma once

#include "http/qmuhttpserver.h"

#include <QHostAddress>
#include <QSettings>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace varnak::test
{

// A loopback client that collects everything the server sends until it
// closes. Waiting runs the event loop, so the server in the same thread works.
class Peer
{
public:
    // from: the local address to connect from (any when null).
    explicit Peer(quint16 port, const QHostAddress &from = QHostAddress())
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            if (socket.isOpen())
                received += socket.readAll();
        });
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               ms);
    }
    bool waitClosed(int ms = 10000)
    {
        return QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Sends as soon as the connection is made.
    void sendWhenConnected(const QByteArray &bytes)
    {
        QObject::connect(&socket, &QTcpSocket::connected, [this, bytes] { send(bytes); });
    }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket socket;
    QByteArray received;
};

// A TCP port that nothing listens on at this moment ("HTTP/Port" 0 is no
// port: the server refuses it rather than taking any free one).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// Stores a free port in "HTTP/Port" and starts the server on it; another
// port is tried when something took the first meanwhile.
inline bool startOnFreePort(QMUHttpServer &server)
{
    for (int attempt = 0; attempt < 5 && !server.isRunning(); ++attempt) {
        QSettings().setValue(QStringLiteral("HTTP/Port"), freePort());
        server.start();
    }
    return server.isRunning();
}

// Sends one request on a new connection and returns all the server wrote
// until it closed (or a marker text when it did not).
inline QByteArray exchange(quint16 port, const QByteArray &request)
{
    Peer peer(port);
    if (!peer.waitConnected())
        return "<no connection>";
    peer.send(request);
    if (!peer.waitClosed())
        return "<not closed>";
    return peer.received;
}

// Records the debug and warning lines the program writes, and passes them on
// to QtTest (so QTest::ignoreMessage keeps working).
class MessageLog
{
public:
    MessageLog() : previous(qInstallMessageHandler(&MessageLog::handler)) { current = this; }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void clear() { lines.clear(); }

    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current) {
            current->lines << text;
            if (current->previous && type != QtDebugMsg)
                current->previous(type, context, text);
        }
    }
    static inline MessageLog *current = nullptr;
    QtMessageHandler previous;
};

} // namespace varnak::test
