#include "httpclient.h"

#include "httplog.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimerEvent>
#include <cstring>
#include <http_parser.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

using namespace varnak::http;

static_assert(kMethodGet == HTTP_GET && kMethodPost == HTTP_POST,
              "method codes follow http-parser's numbering");

// The http-parser callbacks. They are plain C functions; each finds its
// connection through the parser's user-data pointer, so nothing of the C API
// shows in HttpClient's interface. Every callback returns 0 (continue), except
// on a malformed header name, where the parser's error refuses the request.
class HttpParserAdapter
{
public:
    static const http_parser_settings &settings()
    {
        static const http_parser_settings parserSettings = make();
        return parserSettings;
    }

private:
    static http_parser_settings make()
    {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_message_begin = onMessageBegin;
        s.on_url = onUrl;
        s.on_header_field = onHeaderField;
        s.on_header_value = onHeaderValue;
        s.on_headers_complete = onHeadersComplete;
        s.on_body = onBody;
        s.on_message_complete = onMessageComplete;
        return s;
    }

    static HttpClient *client(http_parser *p) { return static_cast<HttpClient *>(p->data); }

    static int onMessageBegin(http_parser *) { return 0; }

    static int onUrl(http_parser *p, const char *at, size_t length)
    {
        if (HttpClient *c = client(p))
            c->m_url.append(at, int(length));
        return 0;
    }

    static int onHeaderField(http_parser *p, const char *at, size_t length)
    {
        HttpClient *c = client(p);
        if (!c)
            return 0;
        if (!c->inHeaderName) {
            c->currentHeaderName = QByteArray(at, int(length));
            c->inHeaderName = true;
        } else {
            c->currentHeaderName.append(at, int(length));
        }
        return 0;
    }

    // A header name is a token (RFC 9110): "Host :" names no Host header,
    // and a request that writes one so is malformed, not one without Host.
    static bool isToken(const QByteArray &name)
    {
        static constexpr char kSeparators[] = "\"(),/:;<=>?@[\\]{}";
        return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), [](char ch) {
            const auto u = uchar(ch);
            return u > 0x20 && u < 0x7f && !std::strchr(kSeparators, ch);
        });
    }

    static int onHeaderValue(http_parser *p, const char *at, size_t length)
    {
        HttpClient *c = client(p);
        if (!c)
            return 0;
        // The name is complete once its value begins.
        if (c->inHeaderName && !isToken(c->currentHeaderName))
            return -1; // the parser's error: refused as malformed
        if (c->currentHeaderName.isEmpty())
            return 0;
        c->inHeaderName = false;
        // A repeated name gets its values joined without a separator.
        c->m_headers[c->currentHeaderName].append(at, int(length));
        return 0;
    }

    static int onHeadersComplete(http_parser *p)
    {
        if (HttpClient *c = client(p)) {
            // A last name without a value ("Name:" and the blank line).
            if (c->inHeaderName && !isToken(c->currentHeaderName))
                return -1; // not 1, which would mean "no body"
            c->m_method = int(p->method);
            c->status = int(p->status_code);
            c->headersComplete = true;
            c->keepAlive = http_should_keep_alive(p) != 0;
        }
        return 0;
    }

    static int onBody(http_parser *p, const char *at, size_t length)
    {
        if (HttpClient *c = client(p))
            c->m_body.append(at, int(length));
        return 0;
    }

    static int onMessageComplete(http_parser *p)
    {
        if (HttpClient *c = client(p)) {
            c->messageComplete = true;
            c->sinceProgress.start();
        }
        // Stop at the end of this request; whatever follows waits for replied().
        http_parser_pause(p, 1);
        return 0;
    }
};

HttpClient::HttpClient(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), parser(std::make_unique<http_parser>()),
      id(int(socket->socketDescriptor())), deadlineMs(kRequestDeadlineMs)
{
    // The connection owns its socket, whoever created it.
    m_socket->setParent(this);
    // Qt buffers no more than one request's worth ahead of the parser.
    m_socket->setReadBufferSize(kMaxRequestBytes);

    http_parser_init(parser.get(), HTTP_REQUEST);
    parser->data = this;

    connect(m_socket, &QTcpSocket::readyRead, this, &HttpClient::readyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpClient::sockClosed);

    restartDeadline();
    sinceProgress.start();
}

HttpClient::~HttpClient()
{
    parser->data = nullptr;
    parser.reset();
    m_socket->disconnect(this);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    delete m_socket;
}

void HttpClient::setRequestDeadline(int ms)
{
    if (ms == deadlineMs)
        return;
    deadlineMs = ms;
    if (deadline.isActive())
        restartDeadline();
}

void HttpClient::write(const QByteArray &bytes)
{
    qint64 sent = 0;
#if defined(Q_OS_UNIX) && defined(MSG_NOSIGNAL)
    const qintptr fd = m_socket->socketDescriptor();
    if (fd >= 0 && m_socket->state() == QAbstractSocket::ConnectedState &&
        m_socket->bytesToWrite() == 0) {
        while (sent < bytes.size()) {
            const ssize_t n = ::send(int(fd), bytes.constData() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // full (or failing): the socket's own write reports it
        }
    }
#endif
    if (sent < bytes.size())
        m_socket->write(bytes.constData() + sent, bytes.size() - sent);
}

HttpClient::Feed HttpClient::feed(const QByteArray &bytes)
{
    if (refused)
        return Feed::Refused;
    if (messageComplete)
        return Feed::Complete;

    QByteArray data = pending + bytes;
    pending.clear();
    endOfInput = data.isEmpty();
    const size_t consumed = http_parser_execute(parser.get(), &HttpParserAdapter::settings(),
                                                data.constData(), size_t(data.size()));
    requestBytes += qint64(consumed);

    const char *why = nullptr;
    if (requestBytes > kMaxRequestBytes) {
        why = "request too large";
    } else if (messageComplete) {
        pending = data.mid(int(consumed));
        return Feed::Complete;
    } else if (HTTP_PARSER_ERRNO(parser.get()) != HPE_OK) {
        why = http_errno_name(HTTP_PARSER_ERRNO(parser.get()));
    } else if (headersComplete && parser->content_length != ULLONG_MAX &&
               parser->content_length > quint64(kMaxRequestBytes - requestBytes)) {
        // Refuse an announced body (or chunk) that cannot fit before it is sent.
        why = "request body too large";
    }
    if (!why)
        return Feed::Incomplete;
    refused = true;
    qCDebug(lcHttp) << "Refusing request from client" << id << ":" << why;
    return Feed::Refused;
}

bool HttpClient::isIdle() const
{
    return !messageComplete && !refused && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool HttpClient::takeWaitingInput()
{
    if (!isIdle())
        return true;
    if (m_socket->bytesAvailable() > 0) {
        readyRead();
        return !isIdle();
    }
    // Straight from the system, without waiting and only what the request may
    // still take (one byte more tells that it is over the bound): a peer that
    // sent nothing costs no buffer, and one that sent a lot costs no more
    // than its request may.
    const QByteArray bytes = receiveWaiting(kMaxRequestBytes - requestBytes + 1);
    if (!bytes.isEmpty())
        process(bytes);
    return !isIdle();
}

QByteArray HttpClient::receiveWaiting(qint64 most)
{
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const qintptr fd = m_socket->socketDescriptor();
    int waiting = 0;
    if (fd < 0 || most <= 0 || ::ioctl(int(fd), FIONREAD, &waiting) != 0 || waiting <= 0)
        return bytes;
    bytes.resize(int(std::min<qint64>(waiting, most)));
    ssize_t n;
    do {
        n = ::recv(int(fd), bytes.data(), size_t(bytes.size()), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? int(n) : 0);
#else
    Q_UNUSED(most)
#endif
    return bytes;
}

void HttpClient::replied()
{
    headersComplete = false;
    endOfInput = false;
    messageComplete = false;
    inHeaderName = false;
    if (!keepAlive) {
        // Hand the answer to the system now: the socket then closes at once
        // instead of waiting for another pass of the event loop.
        m_socket->flush();
        m_socket->close();
        // Closing must not take longer than a request may: the deadline
        // matters only while the peer has not taken all of the answer.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            restartDeadline();
        return;
    }
    // Answering must not take longer than a request may.
    restartDeadline();

    // Next request on the same connection.
    m_url.clear();
    m_headers.clear();
    currentHeaderName.clear();
    m_body.clear();
    requestBytes = 0;
    if (HTTP_PARSER_ERRNO(parser.get()) == HPE_PAUSED)
        http_parser_pause(parser.get(), 0);
    // Bytes that arrived meanwhile raise no new notification by themselves.
    if (!pending.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpClient::readyRead, Qt::QueuedConnection);
}

void HttpClient::readyRead()
{
    if (messageComplete || refused)
        return;
    // What the socket has buffered, in one allocation of its size (readAll()
    // reads in chunks of a larger array).
    process(m_socket->read(m_socket->bytesAvailable()));
}

void HttpClient::process(const QByteArray &bytes)
{
    qCDebug(lcHttp) << "Read from socket" << m_socket->socketDescriptor() << ":" << Quoted(bytes);

    switch (feed(bytes)) {
    case Feed::Complete:
        emit message();
        break;
    case Feed::Refused:
        refuse();
        break;
    case Feed::Incomplete:
        break;
    }
}

// Refused requests get a plain 400 (so a real client learns why) and the
// connection is closed; the peer's further bytes are never read.
void HttpClient::refuse()
{
    refused = true;
    restartDeadline();
    m_socket->write(kBadRequestAnswer, qint64(sizeof(kBadRequestAnswer) - 1));
    m_socket->disconnectFromHost();
}

void HttpClient::restartDeadline()
{
    deadline.start(deadlineMs, this);
}

void HttpClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != deadline.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    deadline.stop();
    deadlineExpired();
}

void HttpClient::deadlineExpired()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        // Never connected or already gone without a disconnected() signal.
        emit closing(id);
    } else if (m_socket->state() != QAbstractSocket::ConnectedState || refused) {
        // An answer or refusal the peer does not take in: give up on it.
        m_socket->abort();
    } else if (!messageComplete) {
        // The request may have arrived just now, behind other events.
        if (takeWaitingInput())
            return;
        qCDebug(lcHttp) << "Refusing request from client" << id << ": deadline passed";
        refuse();
    }
    // A complete request waits for the consumer's answer.
}

void HttpClient::sockClosed()
{
    deadline.stop();
    emit closing(id);
}
