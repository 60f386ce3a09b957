#pragma once

#include "actionguard.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class HttpClient;
class QTcpServer;
class QTimer;

namespace varnak::http
{
constexpr quint16 kDefaultPort = 34242;
constexpr char kPortKey[] = "HTTP/Port";
constexpr char kRunKey[] = "HTTP/Run";
constexpr bool kDefaultRun = false;
// Interface to listen on: empty for all interfaces, else one address such as
// 127.0.0.1 or ::1.
constexpr char kAddressKey[] = "HTTP/Address";
// TCP ports the server listens on; any other stored value leaves it stopped.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The action password as a salted hash (see password.h); empty or absent:
// form actions need no password, and are taken from loopback peers only.
constexpr char kPasswordKey[] = "HTTP/Password";
// Host names, besides IP literals, "localhost" and this computer's name,
// under which form actions are accepted (a list, or one name).
constexpr char kHostsKey[] = "HTTP/Hosts";
// Connections served at once. When all are taken, an idle connection gives
// way to the new one (see makeRoom()), so idle sockets cannot lock other
// clients out.
constexpr int kMaxClients = 64;
// After at least this many connections, once none is left for
// kTrimAfterLoadMs, the heap the load left behind is given back to the system.
constexpr int kTrimAfterConnections = 64;
constexpr int kTrimAfterLoadMs = 1000;
// Pause before accepting again after accept() failed, e.g. when the process
// ran out of file descriptors (the listener stops accepting on such an error).
constexpr int kAcceptRetryMs = 200;

// "HTTP/Port" as a port number (kDefaultPort when absent or empty), or 0
// when the stored value is none in kMinPort..kMaxPort (text, out of range).
// `text`: the stored value as text.
quint16 storedPort(QString *text = nullptr);
// "HTTP/Address", trimmed: empty for all interfaces.
QString storedAddress();
// "HTTP/Password", the stored hash.
QString storedPasswordHash();
bool actionsNeedPassword();
// Stores the hash of a new password; an empty one removes the password.
// False (nothing stored) for a password with a NUL.
bool setPassword(const QString &password);
// "HTTP/Hosts".
QStringList allowedHosts();
} // namespace varnak::http

// The web server: a TCP listener at "HTTP/Address" (all interfaces by
// default) and "HTTP/Port", and one
// HttpClient per accepted connection (children of the server). Complete
// requests are re-announced by newMessage(); the consumer answers on the
// connection and calls its replied(). GUI thread only.
class QMUHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit QMUHttpServer(QObject *parent = nullptr);
    ~QMUHttpServer() override;

    bool isRunning() const { return listener != nullptr; }
    int clientCount() const { return listener ? clients.size() : 0; }
    // Port actually listened on (0 while stopped).
    quint16 serverPort() const;
    // Deadline for connections accepted from now on; kRequestDeadlineMs by default.
    void setRequestDeadline(int ms) { requestDeadlineMs = ms; }
    // Why the last start() left the server stopped ("Unable to start the
    // server at <where>: <reason>"; empty while it listens), and whether
    // trying again may succeed: the address is not there yet (the network
    // comes up later) or another program holds the port.
    QString startError() const { return failure; }
    bool startMayRecover() const { return failureMayRecover; }
    // Where it listens: "127.0.0.1:34242", "[::1]:34242", "all interfaces,
    // port 34242"; empty while stopped.
    QString listeningAt() const;
    // Who may run a form action; kept across restarts of the listener.
    ActionGuard &actionGuard() { return guard; }

signals:
    void newMessage(HttpClient *client);

public slots:
    void start();
    void stop();

private slots:
    void newConnection();

private:
    // The connection's closing(id) and message() signals. The connection is
    // bound in when connecting: QObject::sender() scans every connection made
    // to the server, on every request.
    void clientClosing(HttpClient *client);
    void clientMessage(HttpClient *client);
    void deleteClosed();
    void trimAfterLoad();
    void updateAccepting();
    void acceptFailed();
    bool makeRoom();

    QTcpServer *listener = nullptr;
    QMap<int, HttpClient *> clients;
    // Closed connections, deleted together after the current event.
    QList<HttpClient *> closed;

    QTimer *acceptRetry;
    QString failure;
    bool failureMayRecover = false;
    QTimer *trimTimer;
    int acceptedSinceTrim = 0;
    bool acceptFailing = false;
    bool accepting = false; // inside newConnection()
    int requestDeadlineMs;
    ActionGuard guard;
};
