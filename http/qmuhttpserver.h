#pragma once

#include <QMap>
#include <QObject>

class HttpClient;
class QTcpServer;
class QTimer;

namespace varnak::http
{
constexpr quint16 kDefaultPort = 34242;
constexpr char kPortKey[] = "HTTP/Port";
constexpr char kRunKey[] = "HTTP/Run";
constexpr bool kDefaultRun = false;
// Connections served at once; further peers wait in the listen backlog until
// one closes (each is bounded by the request deadline).
constexpr int kMaxClients = 64;
// Pause before accepting again after accept() failed, e.g. when the process
// ran out of file descriptors (the listener stops accepting on such an error).
constexpr int kAcceptRetryMs = 200;
} // namespace varnak::http

// The web server: a TCP listener on all interfaces at "HTTP/Port" and one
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

signals:
    void newMessage(HttpClient *client);

public slots:
    void start();
    void stop();

private slots:
    void newConnection();
    void clientClosing(int id);
    void clientMessage();

private:
    void updateAccepting();
    void acceptFailed();

    QTcpServer *listener = nullptr;
    QMap<int, HttpClient *> clients;

    QTimer *acceptRetry;
    bool acceptFailing = false;
    int requestDeadlineMs;
};
