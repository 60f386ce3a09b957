#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <memory>

class QTcpSocket;
struct http_parser;

namespace varnak::http
{
// http-parser's method codes used by the consumers of HttpClient::method().
constexpr int kMethodGet = 1;
constexpr int kMethodPost = 3;

// Bounds that keep one remote peer from exhausting the program. A request
// (request line, header block and body together) larger than this is refused.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
// A connection must complete its request this long after it was accepted (or
// after the previous answer on a kept-alive connection); trickling bytes does
// not extend it.
constexpr int kRequestDeadlineMs = 10000;
// What a refused request gets before the connection is closed: a malformed
// request, one over kMaxRequestBytes, or one not complete by the deadline.
constexpr char kBadRequestAnswer[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
} // namespace varnak::http

class HttpParserAdapter;

// One accepted connection. Owns its socket and its parser state; collects one
// request and announces it with message(). The consumer answers on socket()
// and then calls replied(). Lives on the GUI thread; the server is its parent.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    // Outcome of feeding bytes to the parser.
    enum class Feed { Incomplete, Complete, Refused };

    HttpClient(QTcpSocket *socket, QObject *parent = nullptr);
    ~HttpClient() override;

    QTcpSocket *socket() const { return m_socket; }
    int method() const { return m_method; }
    QByteArray url() const { return m_url; }
    QHash<QByteArray, QByteArray> headers() const { return m_headers; }
    QByteArray body() const { return m_body; }
    void setKeepAlive(bool keep) { keepAlive = keep; }
    // Writes (part of) the answer. While nothing written earlier is still
    // waiting in the socket's buffer, the bytes go to the connection at once,
    // so the socket's write notifier is not armed and disarmed for every
    // answer; what the connection does not take goes through the buffer.
    void write(const QByteArray &bytes);
    bool isKeepAlive() const { return keepAlive; }

    // Time the current request may take, from now (and after each answer on a
    // kept-alive connection). Defaults to kRequestDeadlineMs.
    void setRequestDeadline(int ms);

    // Waiting for a request that is not complete yet: the connection may give
    // way to a new one. Not while a request waits for its answer, nor once the
    // connection is being closed (its answer or refusal may still be in flight).
    bool isIdle() const;
    // Nanoseconds since acceptance or since the last complete request.
    qint64 sinceProgressNs() const { return sinceProgress.nsecsElapsed(); }
    // Takes in, without waiting, what the peer has sent but the event loop
    // has not delivered yet, so a request that arrived complete is answered
    // rather than dropped or refused: no more than the request may still
    // take, and nothing (no buffer) when the peer sent nothing. True when the
    // connection is no longer idle afterwards.
    bool takeWaitingInput();

    // The parsing step of readyRead(), without socket I/O: feeds bytes (an
    // empty array tells the parser that input has ended) and reports whether
    // the request is complete or must be refused. Bytes following a complete
    // request are kept for the next one. Call only while no request is
    // complete.
    Feed feed(const QByteArray &bytes);

signals:
    void closing(int id);
    void message();

public slots:
    void replied();

private slots:
    void readyRead();
    void sockClosed();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class HttpParserAdapter;

    void process(const QByteArray &bytes);
    // Bytes the system holds for the socket, at most `most`, without waiting.
    QByteArray receiveWaiting(qint64 most);
    void restartDeadline();
    void refuse();
    void deadlineExpired();

    QTcpSocket *m_socket;
    std::unique_ptr<http_parser> parser;
    int m_method = 0;
    int status = 200;
    bool headersComplete = false;
    bool keepAlive = false;
    bool endOfInput = false;
    bool messageComplete = false;
    QByteArray m_url;
    QHash<QByteArray, QByteArray> m_headers;
    bool inHeaderName = false;
    QByteArray currentHeaderName;
    QByteArray m_body;

    // Hardening state, not part of the request.
    int id;                  // descriptor at acceptance, reported by closing()
    QByteArray pending;      // bytes after a complete request (pipelining)
    qint64 requestBytes = 0; // bytes of the current request consumed so far
    bool refused = false;
    QBasicTimer deadline; // cheaper than a QTimer object per connection
    int deadlineMs;
    QElapsedTimer sinceProgress;
};
