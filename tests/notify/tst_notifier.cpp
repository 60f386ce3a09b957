// The notifications against a small HTTP server written here: what arrives
// is a body ntfy and Gotify take; a server that is down gets every event
// once, in order, when it is back, also after a restart; the outbox is
// bounded; the token goes in the header and never into a diagnostic line.
#include "notify/notifier.h"
#include "peer.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

using varnak::test::MessageLog;

namespace
{

// One HTTP request as the test server parsed it; each test checks these fields after the notifier
// has sent.
struct Request {
    QByteArray method;
    QByteArray path;
    // Header names are lower-cased and values trimmed while parsing, so lookups must use
    // lower-case keys such as "content-length" or "authorization"; a repeated header keeps its
    // last value because insert replaces.
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Takes requests one per connection and answers each with the next status
// of `statuses` (200 when none is left). Over TLS with `tls`.
class WebServer : public QTcpServer
{
public:
    // With tls true each accepted connection becomes a QSslSocket using the test certificate and
    // key; otherwise it is a plain QTcpSocket.
    explicit WebServer(bool tls = false) : m_tls(tls) {}

    // Grows from the event loop in arrival order, one entry per complete request, which is why the
    // tests poll its size with QTRY_COMPARE.
    QList<Request> requests;
    // Taken from the front, one status per complete request; once it is empty every answer is 200,
    // so {401} makes only the first answer fail.
    QList<int> statuses;

protected:
    // Both socket kinds are parented to the server, so any socket still open is destroyed with it
    // at the latest.
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket *socket = nullptr;
        if (m_tls) {
            // The certificate and key are read from build-time paths and the handshake starts
            // before any request bytes are read; the results of the two open calls are not
            // checked.
            auto *ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(handle);
            QFile cert(QStringLiteral(VARNAK_TEST_CERT));
            QFile key(QStringLiteral(VARNAK_TEST_KEY));
            cert.open(QIODevice::ReadOnly);
            key.open(QIODevice::ReadOnly);
            ssl->setLocalCertificate(QSslCertificate(cert.readAll()));
            ssl->setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(handle);
        }
        // Bytes are gathered across readyRead calls because a request can arrive in pieces; the
        // heap buffer is freed through the socket's destroyed signal, so it lives exactly as long
        // as its socket.
        auto *buffer = new QByteArray;
        connect(socket, &QObject::destroyed, [buffer]() { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
            *buffer += socket->readAll();
            // Nothing is parsed until the blank line ending the headers has arrived; a partial
            // header block waits for the next readyRead.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request r;
            // Lines are split on '\n' only, and the trimmed() calls remove the '\r' left on each;
            // for "POST /?x HTTP/1.1", value(0) is "POST" and value(1) is "/?x", while a missing
            // part comes back empty.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (const QByteArray &l : lines.mid(1)) {
                const int colon = l.indexOf(':');
                r.headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
            }
            // Without a Content-Length header toInt gives 0, so the request counts as having no
            // body.
            const int length = r.headers.value("content-length").toInt();
            // Waits until the whole body is buffered: end + 4 skips the "\r\n\r\n", so headers
            // ending at offset 100 with Content-Length 50 need 154 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests << r;
            // A status is consumed only when a full request has been parsed, so the order of
            // statuses follows the order of requests.
            const int status = statuses.isEmpty() ? 200 : statuses.takeFirst();
            // The reply has reason phrase "X" and the two-byte body "{}", matching Content-Length
            // 2; "Connection: close" and the disconnect give each request a connection of its own.
            socket->write("HTTP/1.1 " + QByteArray::number(status) +
                          " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
            socket->disconnectFromHost();
        });
        // deleteLater waits until control returns to the event loop; the deletion fires destroyed,
        // which frees the buffer.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    bool m_tls;
};

// What ntfy's JSON publishing (a POST to the server's root) takes: a topic
// of 1 to 64 letters, digits, '-' or '_'; the fields it knows with their
// types (Go's decoder matches names in any case); anything else is ignored.
QString ntfyRefusal(const Request &r)
{
    // Returns an empty string when ntfy would accept the request, otherwise a short reason, mostly
    // the offending field's name, so QCOMPARE against QString() prints what failed.
    if (r.method != "POST" && r.method != "PUT")
        return QStringLiteral("method %1").arg(QString::fromLatin1(r.method));
    // A query after "/" is allowed; a path such as "/topic" is refused.
    if (r.path != "/" && !r.path.startsWith("/?"))
        return QStringLiteral("JSON is published to the root, not %1")
            .arg(QString::fromLatin1(r.path));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (!doc.isObject())
        return QStringLiteral("not a JSON object: %1").arg(error.errorString());
    const QJsonObject o = doc.object();
    // Static, so the pattern is compiled only once; a missing topic reads as an empty string,
    // which the {1,64} bound refuses.
    static const QRegularExpression topic(QStringLiteral("^[-_A-Za-z0-9]{1,64}$"));
    if (!topic.match(o.value(QStringLiteral("topic")).toString()).hasMatch())
        return QStringLiteral("topic");
    for (auto it = o.begin(); it != o.end(); ++it) {
        // Keys are lower-cased before the checks, so "Title" or "PRIORITY" are checked as well; a
        // key none of the checks names passes untouched.
        const QString key = it.key().toLower();
        const QJsonValue v = it.value();
        if ((key == "title" || key == "message" || key == "click" || key == "icon" ||
             key == "attach" || key == "filename" || key == "email" || key == "call" ||
             key == "delay") &&
            !v.isString())
            return key;
        if (key == "priority" &&
            !(v.isDouble() && v.toInt() >= 1 && v.toInt() <= 5 && v.toDouble() == v.toInt()))
            return key;
        if (key == "tags") {
            if (!v.isArray())
                return key;
            for (const QJsonValue &t : v.toArray())
                if (!t.isString())
                    return key;
        }
        if ((key == "markdown" && !v.isBool()) || (key == "actions" && !v.isArray()))
            return key;
    }
    // Checked after the loop, which has already refused a message of the wrong type; here an
    // absent or empty message is refused.
    if (o.value(QStringLiteral("message")).toString().isEmpty())
        return QStringLiteral("message empty");
    return QString();
}

// What Gotify's POST /message takes: a message, a title and an integer
// priority; "extras" an object when given.
QString gotifyRefusal(const Request &r)
{
    // Neither method nor path is checked, and a body that is not a JSON object gives an empty
    // object, which then fails on "message".
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    if (o.value(QStringLiteral("message")).toString().isEmpty())
        return QStringLiteral("message");
    // isString is false for a missing value, so the title must be present; an empty title still
    // passes.
    if (!o.value(QStringLiteral("title")).isString())
        return QStringLiteral("title");
    const QJsonValue p = o.value(QStringLiteral("priority"));
    // Only a whole number is required, with no range: 4 passes, 4.5 fails.
    if (!p.isDouble() || p.toDouble() != p.toInt())
        return QStringLiteral("priority");
    if (o.contains(QStringLiteral("extras")) && !o.value(QStringLiteral("extras")).isObject())
        return QStringLiteral("extras");
    return QString();
}

// Serial, state, cause and time are fixed and only kind and text vary, so tests tell the events
// apart by their message.
MonitorEvent monitorEvent(MonitorEvent::Kind kind, const QString &text)
{
    MonitorEvent e;
    e.kind = kind;
    e.serial = QStringLiteral("WDG-0001");
    e.state = QStringLiteral("not_answering");
    e.cause = QStringLiteral("the web client 192.0.2.7 (user admin)");
    e.text = text;
    // Built with an offset of one hour east of UTC, which deliveredAsNtfyTakesIt expects to see
    // rendered as "+01:00".
    e.at = QDateTime(QDate(2026, 12, 15), QTime(13, 10, 39), Qt::OffsetFromUTC, 3600);
    return e;
}

// Gives an empty string when the body is not an object or has no string "message".
QString messageOf(const Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("message")).toString();
}

// The [Notify] block after the marker in the README, as key/value pairs.
QList<QPair<QString, QString>> readmeExample()
{
    // The README path is fixed at build time; an unreadable file yields an empty list, which the
    // caller reports as a missing example.
    QFile readme(QStringLiteral(VARNAK_README));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const int marker = text.indexOf(QLatin1String("<!-- varnak-ntfy-example -->"));
    const int open = text.indexOf(QLatin1String("```"), marker);
    const int close = text.indexOf(QLatin1String("```"), open + 3);
    // All three positions are checked together, so a missing marker gives an empty list even when
    // a fence was found.
    if (marker < 0 || open < 0 || close < 0)
        return {};
    QList<QPair<QString, QString>> keys;
    // Only text between the fences is read; each line with '=' after its first character becomes a
    // pair with "Notify/" before the key, so "URL = x" yields ("Notify/URL", "x"), while a line
    // like "[Notify]" is skipped.
    for (const QString &line : text.mid(open + 3, close - open - 3).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            keys << qMakePair(QStringLiteral("Notify/") + line.left(eq).trimmed(),
                              line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

class TestNotifier : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test: clearing the settings keeps keys from leaking between tests, and
    // each test gets a new empty state folder.
    void init()
    {
        QSettings().clear();
        state = std::make_unique<QTemporaryDir>();
        QVERIFY(state->isValid());
    }

    // The README's ntfy example, pointed at this server: the event arrives
    // once at the root with a body ntfy takes, which Gotify takes too, with
    // the event's own fields beside.
    void deliveredAsNtfyTakesIt()
    {
        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QList<QPair<QString, QString>> example = readmeExample();
        QVERIFY2(!example.isEmpty(), "no ntfy example in the README");
        QSettings settings;
        // Only the README's public server address is swapped for this server, so any path or query
        // in the example is kept.
        for (const auto &kv : example)
            settings.setValue(kv.first,
                              QString(kv.second).replace(
                                  QLatin1String("https://ntfy.sh"),
                                  QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
        Notifier notifier(state->path());
        // The README example on its own must enable notifications.
        QVERIFY(notifier.config().enabled());
        notifier.post(
            monitorEvent(MonitorEvent::Command, QStringLiteral("System reset, asked by the web "
                                                               "client 192.0.2.7 (user admin)")));
        // QTRY runs the event loop while waiting, which lets the notifier send and the server
        // parse.
        QTRY_COMPARE(server.requests.size(), 1);
        const Request r = server.requests.first();
        QCOMPARE(ntfyRefusal(r), QString());
        QCOMPARE(gotifyRefusal(r), QString());
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(o.value("topic").toString(), QStringLiteral("varnak-rack1"));
        QCOMPARE(o.value("message").toString(),
                 QStringLiteral("System reset, asked by the web client 192.0.2.7 (user admin)"));
        QCOMPARE(o.value("event").toString(), QStringLiteral("command"));
        QCOMPARE(o.value("serial").toString(), QStringLiteral("WDG-0001"));
        QCOMPARE(o.value("state").toString(), QStringLiteral("not_answering"));
        QCOMPARE(o.value("cause").toString(),
                 QStringLiteral("the web client 192.0.2.7 (user admin)"));
        QCOMPARE(o.value("host").toString(), QSysInfo::machineHostName());
        // The event time must keep its own offset in the ISO text rather than be converted to UTC.
        QCOMPARE(o.value("time").toString(), QStringLiteral("2026-12-15T13:10:39+01:00"));
        QCOMPARE(o.value("priority").toInt(), 4);
        // pending reaches 0 after the answer is handled; the wait that follows catches a second
        // delivery of the same event.
        QTRY_COMPARE(notifier.pending(), 0);
        QTest::qWait(200);
        QCOMPARE(server.requests.size(), 1);
    }

    // The token goes as a bearer token and into no diagnostic line, neither
    // from the header nor from the URL's query (Gotify's ?token=).
    void tokenNeverShown()
    {
        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Only the first answer is 401; the retry gets the default 200, so exactly two requests
        // arrive.
        server.statuses = {401};
        QSettings settings;
        settings.setValue("Notify/URL",
                          QStringLiteral("http://127.0.0.1:%1/message?token=QUERYSECRET")
                              .arg(server.serverPort()));
        settings.setValue("Notify/Token", "tk_HEADERSECRET");
        MessageLog log;
        Notifier notifier(state->path());
        // Short retry delays let the retry happen within the QTRY timeout.
        notifier.setRetryDelays(50, 50);
        notifier.post(monitorEvent(MonitorEvent::Reset, QStringLiteral("reset")));
        QTRY_COMPARE(server.requests.size(), 2); // 401: tried again
        QCOMPARE(server.requests.at(0).headers.value("authorization"),
                 QByteArray("Bearer tk_HEADERSECRET"));
        QCOMPARE(server.requests.at(0).path, QByteArray("/message?token=QUERYSECRET"));
        // Exactly one delivery-failure line is expected, for the single 401.
        QVERIFY(log.count(QStringLiteral("Cannot deliver a notification")) == 1);
        for (const QString &line : log.lines) {
            // Both secrets contain "SECRET", so this one check covers the header token and the
            // query token.
            QVERIFY2(!line.contains("SECRET"), qPrintable(line));
        }
    }

    // Server down: both events wait; when it listens again each arrives
    // once, in the order they happened.
    void serverDownThenUp()
    {
        // A port with no listener yet, so the first attempts are refused.
        const quint16 port = varnak::test::freePort();
        QSettings().setValue("Notify/URL", QStringLiteral("http://127.0.0.1:%1/").arg(port));
        Notifier notifier(state->path());
        notifier.setRetryDelays(100, 400);
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("first")));
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("second")));
        // With delays of 100 and 400 ms, several attempts fail within 600 ms, and both events must
        // still wait.
        QTest::qWait(600);
        QCOMPARE(notifier.pending(), 2);
        WebServer server;
        // Listens on the configured port, so a later retry finds the server.
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 10000);
        QCOMPARE(messageOf(server.requests.at(0)), QStringLiteral("first"));
        QCOMPARE(messageOf(server.requests.at(1)), QStringLiteral("second"));
        // Waits past further retry periods to catch any duplicate send.
        QTest::qWait(800);
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(notifier.pending(), 0);
    }

    // What could not be sent before a restart (the computer was reset) goes
    // out after it.
    void deliveredAfterRestart()
    {
        const quint16 port = varnak::test::freePort();
        QSettings().setValue("Notify/URL", QStringLiteral("http://127.0.0.1:%1/").arg(port));
        {
            Notifier before(state->path());
            before.post(monitorEvent(MonitorEvent::Hold, QStringLiteral("held")));
            // Nothing listens on the port, so the event stays pending.
            QTRY_COMPARE(before.pending(), 1);
        }
        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        // Same state folder: the held event is loaded and must go out before the new one.
        Notifier after(state->path());
        after.post(monitorEvent(MonitorEvent::Reset, QStringLiteral("reset found")));
        QTRY_COMPARE(server.requests.size(), 2);
        QCOMPARE(messageOf(server.requests.at(0)), QStringLiteral("held"));
        QCOMPARE(messageOf(server.requests.at(1)), QStringLiteral("reset found"));
    }

    // At most 100 wait; the oldest give way, and one older than a week is
    // given up.
    void outboxBound()
    {
        const quint16 port = varnak::test::freePort();
        QSettings().setValue("Notify/URL", QStringLiteral("http://127.0.0.1:%1/").arg(port));
        // A stale outbox entry made by hand, its name carrying a sequence and a time eight days
        // back in milliseconds since the epoch.
        QDir(state->path()).mkpath(QStringLiteral("outbox"));
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-8);
        QFile stale(state->path() +
                    QStringLiteral("/outbox/000000000001-%1.json").arg(old.toMSecsSinceEpoch()));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(R"({"message":"stale"})");
        stale.close();

        Notifier notifier(state->path());
        // A minute between retries keeps every event waiting while the loop posts.
        notifier.setRetryDelays(60000, 60000);
        for (int i = 1; i <= 105; ++i)
            notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("event %1").arg(i)));
        // 105 posts with a bound of 100 keep the newest 100, events 6 to 105; posting event 106
        // later pushes event 6 out, which is why the first request carries event 7.
        QCOMPARE(notifier.pending(), 100);
        QCOMPARE(QDir(state->path() + QStringLiteral("/outbox")).entryList(QDir::Files).size(),
                 100);

        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        // Short delays now, so all 100 go out within the timeout; the new post also starts an
        // attempt.
        notifier.setRetryDelays(10, 10);
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("event 106")));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 100, 20000);
        QCOMPARE(messageOf(server.requests.first()), QStringLiteral("event 7"));
        QCOMPARE(messageOf(server.requests.last()), QStringLiteral("event 106"));
    }

    // A server that will never take a body (400) does not hold back the
    // rest; one that is busy (503) gets it again.
    void refusedAndBusy()
    {
        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // "refused" gets 400 and is dropped; "busy" gets 503, is retried and gets 200: three
        // requests, one delivery.
        server.statuses = {400, 503};
        QSettings().setValue("Notify/URL",
                             QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
        Notifier notifier(state->path());
        notifier.setRetryDelays(50, 50);
        // Counts only successful deliveries, so the refused event adds nothing.
        QSignalSpy delivered(&notifier, &Notifier::delivered);
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("refused")));
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("busy")));
        QTRY_COMPARE(delivered.count(), 1);
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(messageOf(server.requests.at(0)), QStringLiteral("refused"));
        QCOMPARE(messageOf(server.requests.at(1)), QStringLiteral("busy"));
        QCOMPARE(messageOf(server.requests.at(2)), QStringLiteral("busy"));
        QCOMPARE(notifier.pending(), 0);
    }

    // "Notify/Events" chooses what is sent; a name it does not know is
    // reported; without a URL nothing is kept.
    void eventsChosen()
    {
        WebServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QSettings settings;
        settings.setValue("Notify/URL",
                          QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
        // " HOLD" is still taken as hold, so names are matched after trimming and in any case;
        // only "boom" is reported.
        settings.setValue("Notify/Events", QStringList{"reset", " HOLD", "boom"});
        Notifier notifier(state->path());
        QCOMPARE(notifier.config().errors,
                 QStringList{QStringLiteral("Notify/Events: unknown event \"boom\"")});
        notifier.post(monitorEvent(MonitorEvent::Board, QStringLiteral("board")));
        notifier.post(monitorEvent(MonitorEvent::Command, QStringLiteral("command")));
        notifier.post(monitorEvent(MonitorEvent::Hold, QStringLiteral("hold")));
        notifier.post(monitorEvent(MonitorEvent::Reset, QStringLiteral("reset")));
        // Only the chosen kinds arrive, in the order they were posted.
        QTRY_COMPARE(server.requests.size(), 2);
        QCOMPARE(messageOf(server.requests.at(0)), QStringLiteral("hold"));
        QCOMPARE(messageOf(server.requests.at(1)), QStringLiteral("reset"));
        QTRY_COMPARE(notifier.pending(), 0); // the last answer read

        settings.remove("Notify/URL");
        // reload reads the settings again; with no URL a posted event is not kept at all.
        notifier.reload();
        notifier.post(monitorEvent(MonitorEvent::Reset, QStringLiteral("unsent")));
        QCOMPARE(notifier.pending(), 0);
        // A non-http scheme disables sending and is reported among the config errors.
        settings.setValue("Notify/URL", "ftp://example.org/");
        notifier.reload();
        QVERIFY(!notifier.config().enabled());
        QVERIFY(notifier.config().errors.contains(
            QStringLiteral("Notify/URL is not an http or https address")));
    }

    // https with Qt's TLS: a server whose certificate the system trusts.
    void overHttps()
    {
        // Fails rather than skips, so a build without a TLS backend cannot pass unnoticed.
        if (!QSslSocket::supportsSsl())
            QFAIL("Qt finds no TLS library (libssl3)");
        QFile cert(QStringLiteral(VARNAK_TEST_CERT));
        QVERIFY(cert.open(QIODevice::ReadOnly));
        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = trust;
        // The test certificate joins the process-wide default CA list, which the notifier's
        // connections use.
        trust.addCaCertificates(QSslCertificate::fromData(cert.readAll()));
        QSslConfiguration::setDefaultConfiguration(trust);

        WebServer server(true);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QSettings().setValue("Notify/URL",
                             QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
        Notifier notifier(state->path());
        notifier.post(monitorEvent(MonitorEvent::Reset, QStringLiteral("over TLS")));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
        QCOMPARE(messageOf(server.requests.first()), QStringLiteral("over TLS"));
        // Puts back the earlier default so later tests trust only what they did before.
        QSslConfiguration::setDefaultConfiguration(before);
    }

private:
    // Made anew in init, so every test starts with its own empty state folder.
    std::unique_ptr<QTemporaryDir> state;
};

VARNAK_TEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
