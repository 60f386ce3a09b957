// QMUHttpServer and HttpClient over real loopback sockets: request assembly
// across reads, completion and replied(), restart, stop and bookkeeping.
#include "http/httpclient.h"
#include "http/qmuhttpserver.h"
#include "peer.h"
#include "testmain.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTcpServer>

using varnak::test::MessageLog;
using varnak::test::Peer;

using Headers = QHash<QByteArray, QByteArray>;
// Lets the Headers hash travel through QTest data columns; addColumn<Headers> and QFETCH need the
// type registered with the meta-type system.
Q_DECLARE_METATYPE(Headers)

class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void assemblesRequestAcrossReads_data();
    void assemblesRequestAcrossReads();
    void leavesLaterBytesUnreadUntilReplied();
    void keptAliveConnectionServesNextRequest();
    void answerLargerThanTheConnectionTakesArrivesWhole();
    void startRestartsAndDropsConnections();
    void stopWithOpenConnections();
    void portInUse();
    void portOutsideRange_data();
    void portOutsideRange();
    void connectAndDisconnectWithoutData();
    void debugLinesOffUnlessSwitchedOn();
    void listensOnConfiguredAddress_data();
    void listensOnConfiguredAddress();

private:
    // Starts the server on a port the system picks.
    void startOnFreePort();

    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<MessageLog> log;
    // Each client as its newMessage signal fired, in order; tests use these pointers to answer a
    // request by hand or to watch the client's socket.
    QList<HttpClient *> announced;
    // What each announced request carried when it was announced.
    struct Seen {
        int method;
        QByteArray url;
        Headers headers;
        QByteArray body;
    };
    // Snapshots are kept because a client's method, url, headers and body are later replaced by
    // the next request parsed on the same connection, as leavesLaterBytesUnreadUntilReplied shows:
    // after replied(), the client carries "/second".
    QList<Seen> seen;
};

// Each test gets a fresh server and log, with debug output switched on so tests can count the
// server's "Read from socket" and connection lines; the server is created but not started, so each
// test chooses its port.
void TestHttpServer::init()
{
    // The server's debug lines are looked at here.
    QLoggingCategory::setFilterRules(QStringLiteral("varnak.http.debug=true"));
    log = std::make_unique<MessageLog>();
    server = std::make_unique<QMUHttpServer>();
    announced.clear();
    seen.clear();
    // This recorder is connected before any handler a test adds, so it runs first and records the
    // request as the server announced it, before the test's handler writes an answer or calls
    // replied().
    connect(server.get(), &QMUHttpServer::newMessage, this, [this](HttpClient *c) {
        announced << c;
        seen << Seen{c->method(), c->url(), c->headers(), c->body()};
    });
}

void TestHttpServer::cleanup()
{
    // The server is destroyed before the log, so anything it prints while closing its connections
    // still reaches a live log.
    server.reset();
    log.reset();
}

void TestHttpServer::startOnFreePort()
{
    // QVERIFY returns only from this helper; the calling test keeps running after a failure here,
    // though the test is still marked failed.
    QVERIFY(varnak::test::startOnFreePort(*server));
    // Confirms that the helper stored the chosen port under "HTTP/Port", the setting that start()
    // reads again on each restart.
    QCOMPARE(server->serverPort(),
             quint16(QSettings().value(QStringLiteral("HTTP/Port")).toUInt()));
}

void TestHttpServer::assemblesRequestAcrossReads_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");

    // Content-Length 10 matches the ten bytes of "ping=1&a=b", so the request is complete exactly
    // at its last byte.
    const QByteArray post = "POST /form?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n"
                            "ping=1&a=b";
    const Headers postHeaders{{"Host", "h"}, {"Content-Length", "10"}};
    // The method column holds the integer the client reports; these rows expect 3 for POST and 1
    // for GET.
    QTest::newRow("one read") << QByteArrayList{post} << 3 << QByteArray("/form?x=1") << postHeaders
                              << QByteArray("ping=1&a=b");
    QTest::newRow("header name split in two")
        << QByteArrayList{"POST /form?x=1 HTTP/1.1\r\nHost: h\r\nConte",
                          "nt-Length: 10\r\n\r\nping=1&a=b"}
        << 3 << QByteArray("/form?x=1") << postHeaders << QByteArray("ping=1&a=b");
    QTest::newRow("target and value split")
        << QByteArrayList{"POST /fo", "rm?x=1 HTTP/1.1\r\nHost: ", "h\r\nContent-Length: 1",
                          "0\r\n\r\nping=1&a=b"}
        << 3 << QByteArray("/form?x=1") << postHeaders << QByteArray("ping=1&a=b");
    // The three reads are the head plus "ping", then "=1&a=", then "b"; no announcement may come
    // before the final byte arrives.
    QTest::newRow("body announced only after its last byte")
        << QByteArrayList{post.left(post.size() - 6), post.mid(post.size() - 6, 5), post.right(1)}
        << 3 << QByteArray("/form?x=1") << postHeaders << QByteArray("ping=1&a=b");
    // Header names keep the case they were sent in: "x-two" is not turned into "X-Two".
    QTest::newRow("two header names")
        << QByteArrayList{"GET /a%20b HTTP/1.1\r\nX-One: 1\r\nx-two: 2\r\n\r\n"} << 1
        << QByteArray("/a%20b") << Headers{{"X-One", "1"}, {"x-two", "2"}} << QByteArray();
    // A repeated name is kept once, under its first spelling, with its values joined with nothing
    // between: "a" then "b" gives "ab".
    QTest::newRow("repeated header name joined")
        << QByteArrayList{"GET / HTTP/1.1\r\nAccept: a\r\nHost: h\r\nAccept: b\r\n\r\n"} << 1
        << QByteArray("/") << Headers{{"Accept", "ab"}, {"Host", "h"}} << QByteArray();
    QTest::newRow("repeated header across reads")
        << QByteArrayList{"GET / HTTP/1.1\r\nAccept: a\r\nAcc", "ept: b\r\n\r\n"} << 1
        << QByteArray("/") << Headers{{"Accept", "ab"}} << QByteArray();
}

void TestHttpServer::assemblesRequestAcrossReads()
{
    QFETCH(QByteArrayList, chunks);
    startOnFreePort();
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());

    for (int i = 0; i < chunks.size(); ++i) {
        // Waiting for one more "Read from socket" line before sending again stops TCP from merging
        // two chunks into one read, which would leave the split untested.
        peer.send(chunks.at(i));
        // Each chunk arrives in a read of its own before the next is sent.
        QTRY_COMPARE_WITH_TIMEOUT(log->count(QStringLiteral("Read from socket")), i + 1, 5000);
        if (i + 1 < chunks.size())
            QVERIFY2(announced.isEmpty(), "announced before the request was complete");
    }
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 5000);
    QTEST(seen.first().method, "method");
    QTEST(seen.first().url, "url");
    QTEST(seen.first().headers, "headers");
    QTEST(seen.first().body, "body");
}

void TestHttpServer::leavesLaterBytesUnreadUntilReplied()
{
    startOnFreePort();
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    peer.send("GET /first HTTP/1.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 5000);
    HttpClient *client = announced.first();
    const int reads = log->count(QStringLiteral("Read from socket"));

    // Not answered yet: what comes now stays in the socket.
    peer.send("GET /second HTTP/1.1\r\n\r\n");
    // bytesAvailable() > 0 shows the second request has reached the socket; the unchanged read
    // count below shows the server has not taken it in.
    QTRY_VERIFY_WITH_TIMEOUT(client->socket()->bytesAvailable() > 0, 5000);
    // Gives the server a chance to read too early; a read would raise the log count checked on the
    // next line.
    QTest::qWait(100);
    QCOMPARE(log->count(QStringLiteral("Read from socket")), reads);
    QCOMPARE(client->url(), QByteArray("/first"));
    QCOMPARE(announced.size(), 1);

    client->socket()->write("HTTP/1.1 200 OK\r\n\r\n");
    client->setKeepAlive(true);
    // With keep-alive on, replied() makes the client go on to the buffered bytes, which announces
    // "/second" on the same connection.
    client->replied();
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, 5000);
    QCOMPARE(seen.at(1).url, QByteArray("/second"));
    QVERIFY(peer.isOpen());
}

void TestHttpServer::keptAliveConnectionServesNextRequest()
{
    // Two pipelined requests in one write: answered one after the other.
    startOnFreePort();
    // This handler runs after init's recorder. It answers with the request's own url as the body,
    // so each answer can be matched to its request. Without setKeepAlive(false), the connection
    // stays open until the third request asks for Connection: close.
    connect(server.get(), &QMUHttpServer::newMessage, this, [](HttpClient *c) {
        c->socket()->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                           QByteArray::number(c->url().size()) + "\r\n\r\n" + c->url());
        c->replied();
    });
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    peer.send("GET /one HTTP/1.1\r\nX: 1\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
              "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(peer.waitClosed());
    // The body lengths come from the urls: "/one" and "/two" are 4 bytes, "/three" is 6.
    QCOMPARE(peer.received, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/one"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/two"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/three"));
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen.at(1).headers, Headers({{"Content-Length", "2"}}));
    QCOMPARE(seen.at(1).body, QByteArray("hi"));
    // The GET after the POST has no body, so nothing from "hi" carries over into the next request.
    QCOMPARE(seen.at(2).body, QByteArray());
}

void TestHttpServer::answerLargerThanTheConnectionTakesArrivesWhole()
{
    // Far more than the loopback connection holds: part goes out at once, the
    // rest (and what is written after it) waits in the socket, in order, and
    // the connection closes only once all of it is sent.
    QByteArray head(8 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < head.size(); ++i)
        head[i] = char('a' + (i / 4093) % 26);
    const QByteArray tail = "-the end";
    startOnFreePort();
    connect(server.get(), &QMUHttpServer::newMessage, this, [&](HttpClient *c) {
        c->write(head);
        c->write(tail);
        c->setKeepAlive(false);
        c->replied();
    });
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    peer.send("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(peer.waitClosed(30000));
    // Sizes are compared first so that a mismatch reports two numbers instead of printing
    // megabytes of data.
    QCOMPARE(peer.received.size(), head.size() + tail.size());
    QVERIFY(peer.received == head + tail);
}

void TestHttpServer::startRestartsAndDropsConnections()
{
    startOnFreePort();
    const quint16 firstPort = server->serverPort();
    Peer a(firstPort), b(firstPort);
    QVERIFY(a.waitConnected());
    QVERIFY(b.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 2, 5000);

    // The port is read anew.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::Any, 0));
    const quint16 secondPort = probe.serverPort();
    probe.close();
    QSettings().setValue(QStringLiteral("HTTP/Port"), secondPort);
    // start() on a running server drops its connections at once: the next lines check
    // clientCount() with no wait.
    server->start();
    QVERIFY(server->isRunning());
    QCOMPARE(server->serverPort(), secondPort);
    QCOMPARE(server->clientCount(), 0);
    QVERIFY(a.waitClosed());
    QVERIFY(b.waitClosed());

    Peer c(secondPort);
    QVERIFY(c.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);
}

void TestHttpServer::stopWithOpenConnections()
{
    startOnFreePort();
    const quint16 port = server->serverPort();
    // Covers a connection that sent nothing, one that stopped partway through its head, and one
    // that was announced but never answered.
    Peer idle(port), partial(port), complete(port);
    QVERIFY(idle.waitConnected());
    QVERIFY(partial.waitConnected());
    QVERIFY(complete.waitConnected());
    partial.send("GET / HTTP/1.1\r\nHo");
    complete.send("GET / HTTP/1.1\r\n\r\n"); // announced, never answered
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 3, 5000);

    server->stop();
    QVERIFY(!server->isRunning());
    QCOMPARE(server->clientCount(), 0);
    // The client objects are gone as soon as stop() returns, not just disconnected.
    QCOMPARE(server->findChildren<HttpClient *>().size(), 0);
    QVERIFY(idle.waitClosed());
    QVERIFY(partial.waitClosed());
    QVERIFY(complete.waitClosed());
    // A second stop() on a stopped server must leave it stopped and must not fail.
    server->stop(); // stopped already: nothing happens
    QVERIFY(!server->isRunning());

    Peer refused(port);
    QVERIFY(refused.waitClosed());
    QVERIFY(refused.socket.error() == QAbstractSocket::ConnectionRefusedError);
}

void TestHttpServer::portInUse()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    const quint16 port = occupant.serverPort();
    QTcpServer second;
    // The failed second listen proves the port is taken, and its errorString() is the system text
    // the server's warning is expected to end with.
    QVERIFY(!second.listen(QHostAddress::Any, port));
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);

    // An ignoreMessage that no message matches fails the test, so this also checks that the
    // warning is printed.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Unable to start the server at %1: %2")
                                        .arg(port)
                                        .arg(second.errorString())));
    server->start();
    QVERIFY(!server->isRunning());
    QCOMPARE(server->clientCount(), 0);
    // A server that failed to start reports port 0.
    QCOMPARE(server->serverPort(), quint16(0));

    // Running, then restarted onto the taken port: stopped, connections gone.
    startOnFreePort();
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    // Only the prefix is matched here.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^Unable to start the server at %1: ").arg(port)));
    server->start();
    QVERIFY(!server->isRunning());
    QCOMPARE(server->clientCount(), 0);
    QVERIFY(peer.waitClosed());
}

// "HTTP/Port" is a TCP port only in 1-65535: any other value leaves the
// server stopped with a warning that names the value and why, instead of
// listening on the value cut to 16 bits (70000 on 4464, 65558 on 22) or, for
// 0 and values that are no number, on whatever port the system picks.
void TestHttpServer::portOutsideRange_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("where");

    QTest::newRow("70000") << QVariant(70000) << QString() << "70000";
    QTest::newRow("65558") << QVariant(65558) << QString() << "65558";
    QTest::newRow("65536") << QVariant(65536) << QString() << "65536";
    QTest::newRow("0") << QVariant(0) << QString() << "0";
    QTest::newRow("-1") << QVariant(-1) << QString() << "-1";
    QTest::newRow("text") << QVariant(QStringLiteral("abc")) << QString() << "abc";
    QTest::newRow("fraction") << QVariant(QStringLiteral("8080.5")) << QString() << "8080.5";
    QTest::newRow("70000 as the file has it")
        << QVariant(QStringLiteral("70000")) << QString() << "70000";
    QTest::newRow("with an address")
        << QVariant(70000) << QStringLiteral("127.0.0.1") << "127.0.0.1:70000";
}

void TestHttpServer::portOutsideRange()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, address);
    QFETCH(QString, where);
    QSettings().setValue(QStringLiteral("HTTP/Port"), stored);
    // An empty address means no address was configured; the "where" column shows the address and
    // port joined with ':' when an address is set.
    QSettings().setValue(QStringLiteral("HTTP/Address"), address);
    // storedPort() gives 0 for every value outside 1–65535 and for any value that is not a whole
    // number.
    QCOMPARE(varnak::http::storedPort(), quint16(0));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Unable to start the server at %1: the port is "
                                                   "not a number from 1 to 65535")
                                        .arg(where)));
    server->start();
    // The address is removed straight after start() so it cannot affect the restart below or later
    // rows.
    QSettings().remove(QStringLiteral("HTTP/Address"));
    QVERIFY(!server->isRunning());
    QCOMPARE(server->serverPort(), quint16(0));

    // A running server restarted onto such a value stops.
    QVERIFY(varnak::test::startOnFreePort(*server));
    QSettings().setValue(QStringLiteral("HTTP/Port"), stored);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to start")));
    server->start();
    QVERIFY(!server->isRunning());

    // The ends of the range are ports; no value is the default port.
    for (int port : {1, 65535}) {
        QSettings().setValue(QStringLiteral("HTTP/Port"), port);
        QCOMPARE(varnak::http::storedPort(), quint16(port));
    }
    QSettings().setValue(QStringLiteral("HTTP/Port"), QString());
    // An empty value and a missing key both give the default port 34242.
    QCOMPARE(varnak::http::storedPort(), quint16(34242));
    QSettings().remove(QStringLiteral("HTTP/Port"));
    QCOMPARE(varnak::http::storedPort(), quint16(34242));
}

void TestHttpServer::connectAndDisconnectWithoutData()
{
    startOnFreePort();
    {
        Peer peer(server->serverPort());
        QVERIFY(peer.waitConnected());
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);
        // Exactly one connection line and, after the close, one "Closing client" line and one
        // "Was" line, with nothing announced.
        QCOMPARE(log->count(QStringLiteral("Connected new client with ID")), 1);
        peer.socket.disconnectFromHost();
        QVERIFY(peer.waitClosed());
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 5000);
    QCOMPARE(log->count(QStringLiteral("Closing client")), 1);
    QCOMPARE(log->count(QStringLiteral("Was")), 1);
    // The connection object is gone too (deleted after its close).
    QTRY_COMPARE_WITH_TIMEOUT(server->findChildren<HttpClient *>().size(), 0, 5000);
    QVERIFY(announced.isEmpty());
    QVERIFY(server->isRunning());
}

void TestHttpServer::debugLinesOffUnlessSwitchedOn()
{
    // The Peer lives only inside this lambda: the lambda waits for one more announcement, then the
    // connection is dropped as it returns.
    const auto request = [this] {
        Peer peer(server->serverPort());
        peer.sendWhenConnected("GET /data HTTP/1.1\r\n\r\n");
        const int before = announced.size();
        return QTest::qWaitFor([&] { return announced.size() == before + 1; }, 5000);
    };

    // With empty filter rules debug output is off, as at program start; an empty log then shows
    // the request produced no messages at all.
    QLoggingCategory::setFilterRules(QString()); // as the program starts
    startOnFreePort();
    QVERIFY(request());
    QVERIFY2(log->lines.isEmpty(), qPrintable(log->lines.join(QLatin1Char('\n'))));

    QLoggingCategory::setFilterRules(QStringLiteral("varnak.http.debug=true"));
    QVERIFY(request());
    QCOMPARE(log->count(QStringLiteral("Connected new client with ID")), 1);
    QCOMPARE(log->count(QStringLiteral("URL: \"/data\"")), 1);
}

void TestHttpServer::listensOnConfiguredAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("reachable");
    QTest::addColumn<QStringList>("unreachable");
    // Rows with a warning expect the server to stay stopped; an empty warning means it must start.
    QTest::addColumn<QString>("warning"); // %1: the port

    const QString v4 = QStringLiteral("127.0.0.1"), other = QStringLiteral("127.0.0.2"),
                  v6 = QStringLiteral("::1");
    QTest::newRow("empty: all interfaces")
        << QString() << QStringList{v4, other, v6} << QStringList() << QString();
    QTest::newRow("127.0.0.1") << v4 << QStringList{v4} << QStringList{other, v6} << QString();
    QTest::newRow("127.0.0.2, spaces around")
        << QStringLiteral(" 127.0.0.2 ") << QStringList{other} << QStringList{v4} << QString();
    QTest::newRow("::1") << v6 << QStringList{v6} << QStringList{v4} << QString();
    QTest::newRow("not an address")
        << QStringLiteral("localhost") << QStringList() << QStringList()
        << QStringLiteral("Unable to start the server at localhost:%1: not an IP address");
    // Neither address is assigned to an interface on the test host, so binding fails and the
    // system's error text follows the colon.
    QTest::newRow("address of no interface here")
        << QStringLiteral("192.0.2.1") << QStringList() << QStringList()
        << QStringLiteral("Unable to start the server at 192.0.2.1:%1: ");
    QTest::newRow("IPv6 address of no interface here")
        << QStringLiteral("2001:db8::1") << QStringList() << QStringList()
        << QStringLiteral("Unable to start the server at [2001:db8::1]:%1: ");
}

void TestHttpServer::listensOnConfiguredAddress()
{
    QFETCH(QString, address);
    QFETCH(QStringList, reachable);
    QFETCH(QStringList, unreachable);
    QFETCH(QString, warning);
    QTcpServer probe;
    const bool haveV6 = probe.listen(QHostAddress::LocalHostIPv6, 0);
    probe.close();
    // Rows that need the IPv6 loopback are skipped when it cannot be bound on this host.
    if (!haveV6 &&
        (address.contains(QLatin1Char(':')) || reachable.contains(QStringLiteral("::1"))))
        QSKIP("no IPv6 loopback here");

    // A port free on every interface.
    QVERIFY(probe.listen(QHostAddress::Any, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    QSettings().setValue(QStringLiteral("HTTP/Address"), address);
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning.arg(port))));
    }
    server->start();
    // Removing the address keeps it from leaking into later rows and tests.
    QSettings().remove(QStringLiteral("HTTP/Address"));
    QCOMPARE(server->isRunning(), warning.isEmpty());
    if (!server->isRunning())
        return;
    QCOMPARE(server->serverPort(), port);

    // A refused connection or a three-second timeout both count as unreachable.
    const auto connects = [port](const QString &to) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(to), port);
        return socket.waitForConnected(3000);
    };
    for (const QString &to : reachable)
        QVERIFY2(connects(to), qPrintable(to));
    for (const QString &to : unreachable)
        QVERIFY2(!connects(to), qPrintable(to));
}

VARNAK_TEST_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
