// What a hostile or broken peer can do to the web server: malformed,
// oversized and slow requests, too many connections, and running the process
// out of file descriptors. The server must close such connections, keep
// serving others and keep accepting.
#include "http/httpclient.h"
#include "http/qmuhttpserver.h"
#include "peer.h"
#include "testmain.h"

#include <QDir>
#include <QSettings>
#include <QTcpServer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnak::http;
using varnak::test::MessageLog;
using varnak::test::Peer;

namespace
{
const QByteArray kOk = "HTTP/1.1 200 OK\r\n\r\nok";
const QByteArray kBadRequest = QByteArray(kBadRequestAnswer);
constexpr int kTestDeadlineMs = 1500;
} // namespace

class TestHttpLimits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesBadRequests_data();
    void refusesBadRequests();
    void deadlineCountsFromAcceptance();
    void idleConnectionGivesWay_data();
    void idleConnectionGivesWay();
    void idleSocketsDoNotLockOthersOut();
    void busyClientsKeepBeingServed();
    void keepsAcceptingAfterRunningOutOfDescriptors();
    void sheddingReadsOnlyWhatItParses();

private:
    std::vector<std::unique_ptr<Peer>> holdIdleSockets();

    std::unique_ptr<QMUHttpServer> server;
    int answered = 0;
};

void TestHttpLimits::init()
{
    server = std::make_unique<QMUHttpServer>();
    server->setRequestDeadline(kTestDeadlineMs);
    answered = 0;
    connect(server.get(), &QMUHttpServer::newMessage, this, [this](HttpClient *c) {
        ++answered;
        c->socket()->write(kOk);
        c->setKeepAlive(false);
        c->replied();
    });
    QVERIFY(varnak::test::startOnFreePort(*server));
}

void TestHttpLimits::cleanup()
{
    server.reset();
}

void TestHttpLimits::refusesBadRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("dripMs"); // 0: all at once; else one byte per period
    QTest::addColumn<QByteArray>("answer");

    const QByteArray filler(int(kMaxRequestBytes), 'a');
    QTest::newRow("complete request (control)") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 0 << kOk;
    QTest::newRow("garbage") << QByteArray("\x01\x02\x03 nonsense\r\n\r\n") << 0 << kBadRequest;
    // "Host :" names no Host header; the request is malformed, not one
    // without Host (which a form post's Host rule would let through).
    QTest::newRow("space before the colon")
        << QByteArray("POST / HTTP/1.1\r\nHost : evil.example\r\nContent-Length: 0\r\n\r\n") << 0
        << kBadRequest;
    QTest::newRow("space inside a header name")
        << QByteArray("GET / HTTP/1.1\r\nX Y: 1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("separator in a header name")
        << QByteArray("GET / HTTP/1.1\r\nX/Y: 1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("header names of every token character (control)")
        << QByteArray("GET / HTTP/1.1\r\nX-a_b.c!#$%&'*+^`|~9: 1\r\nHost: h\r\n\r\n") << 0 << kOk;
    QTest::newRow("unknown method") << QByteArray("FETCH / HTTP/1.1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("bad version") << QByteArray("GET / HTTP/x.1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("control byte in header name")
        << QByteArray("GET / HTTP/1.1\r\nBad\x01Name: 1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("DEL byte in header value")
        << QByteArray("GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("invalid content length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("two content lengths")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 0
        << kBadRequest;
    QTest::newRow("bad chunk size")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 0
        << kBadRequest;
    QTest::newRow("header block over the bound")
        << QByteArray("GET / HTTP/1.1\r\nX-Big: " + filler + "\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("target over the bound")
        << QByteArray("GET /" + filler + " HTTP/1.1\r\n\r\n") << 0 << kBadRequest;
    QTest::newRow("announced body over the bound")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(kMaxRequestBytes) +
                      "\r\n\r\n")
        << 0 << kBadRequest;
    QTest::newRow("announced chunk over the bound")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      QByteArray::number(kMaxRequestBytes, 16) + "\r\n")
        << 0 << kBadRequest;
    QTest::newRow("chunks adding up over the bound")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      QByteArray("4000\r\n" + QByteArray(0x4000, 'b') + "\r\n").repeated(5))
        << 0 << kBadRequest;
    QTest::newRow("silent after connecting") << QByteArray() << 0 << kBadRequest;
    QTest::newRow("incomplete, then silent")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab") << 0 << kBadRequest;
    QTest::newRow("slow drip of headers")
        << QByteArray("GET / HTTP/1.1\r\nX-Slow: " + QByteArray(200, 's') + "\r\n\r\n") << 50
        << kBadRequest;
}

void TestHttpLimits::refusesBadRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, dripMs);

    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    QElapsedTimer clock;
    clock.start();
    if (dripMs == 0) {
        peer.send(request);
    } else {
        // Each byte keeps the connection busy; the deadline still runs out.
        for (int i = 0; i < request.size() && peer.isOpen(); ++i) {
            peer.send(request.mid(i, 1));
            QTest::qWait(dripMs);
        }
    }
    QVERIFY(peer.waitClosed(kTestDeadlineMs + 10000));
    QTEST(peer.received, "answer");
    if (dripMs)
        QVERIFY2(clock.elapsed() < qint64(request.size()) * dripMs, "the drip held the connection");
    QCOMPARE(answered, peer.received == kOk ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 5000);
    QVERIFY(server->isRunning());
}

void TestHttpLimits::deadlineCountsFromAcceptance()
{
    // A connection that completes its request in time is answered, even when
    // it started late in its allowance; one that does not is refused.
    Peer slow(server->serverPort());
    Peer prompt(server->serverPort());
    QVERIFY(slow.waitConnected());
    QVERIFY(prompt.waitConnected());
    slow.send("GET / HTTP/1.1\r\n");
    QTest::qWait(kTestDeadlineMs / 3);
    prompt.send("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(prompt.waitClosed());
    QCOMPARE(prompt.received, kOk);
    QVERIFY(slow.waitClosed(kTestDeadlineMs + 10000));
    QCOMPARE(slow.received, kBadRequest);
}

void TestHttpLimits::idleConnectionGivesWay_data()
{
    QTest::addColumn<QString>("first");  // address of the first idle connection
    QTest::addColumn<QString>("others"); // of the 63 after it
    QTest::addColumn<QString>("newcomer");
    QTest::addColumn<int>("closed"); // which idle connection gives way

    QTest::newRow("one peer: the oldest") << "127.0.0.1"
                                          << "127.0.0.1"
                                          << "127.0.0.1" << 0;
    QTest::newRow("the peer with the most idle connections first") << "127.0.0.1"
                                                                   << "127.0.0.2"
                                                                   << "127.0.0.3" << 1;
}

void TestHttpLimits::idleConnectionGivesWay()
{
    // All 64 places taken by idle connections: a new one takes the place of
    // the one that has gone longest without a request, among those of the
    // peer address that holds the most.
    QFETCH(QString, first);
    QFETCH(QString, others);
    QFETCH(QString, newcomer);
    QFETCH(int, closed);
    server->setRequestDeadline(60000);
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(
            std::make_unique<Peer>(server->serverPort(), QHostAddress(i == 0 ? first : others)));
        QVERIFY(idle.back()->waitConnected());
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), i + 1, 10000);
        QTest::qWait(2); // a distinct age for each
    }

    Peer extra(server->serverPort(), QHostAddress(newcomer));
    extra.sendWhenConnected("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(extra.waitClosed(5000));
    QCOMPARE(extra.received, kOk);
    QVERIFY(idle[size_t(closed)]->waitClosed(5000));
    QVERIFY(idle[size_t(closed)]->received.isEmpty());
    QTest::qWait(200);
    for (size_t i = 0; i < idle.size(); ++i) {
        if (int(i) != closed)
            QVERIFY2(idle[i]->isOpen(), qPrintable(QString::number(i)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 63, 5000);
}

// One peer (127.0.0.2) opens 300 sockets and sends nothing; they would
// outlast the test (60 s deadline). Empty when the server did not settle.
std::vector<std::unique_ptr<Peer>> TestHttpLimits::holdIdleSockets()
{
    server->setRequestDeadline(60000);
    const QHostAddress hog(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<Peer>> idle;
    // Settled: the server took every socket opened so far and closed all but
    // 64. Opened in batches that the listen backlog holds, so that no
    // handshake waits for the system's retries.
    const auto settled = [&] {
        const auto closed = std::count_if(idle.begin(), idle.end(), [](const auto &p) {
            return p->socket.state() == QAbstractSocket::UnconnectedState;
        });
        const int held = std::min(int(idle.size()), kMaxClients);
        return server->clientCount() == held && int(closed) == int(idle.size()) - held;
    };
    while (idle.size() < 300) {
        for (int i = 0; i < 25; ++i)
            idle.push_back(std::make_unique<Peer>(server->serverPort(), hog));
        if (!QTest::qWaitFor(settled, 20000))
            return {};
    }
    return idle;
}

void TestHttpLimits::idleSocketsDoNotLockOthersOut()
{
    // One peer (127.0.0.2) holds 300 idle sockets; another client (127.0.0.1)
    // is answered at once, long before any idle socket's deadline.
    const auto idle = holdIdleSockets();
    QVERIFY(!idle.empty());

    for (int round = 0; round < 3; ++round) {
        Peer other(server->serverPort(), QHostAddress(QHostAddress::LocalHost));
        other.sendWhenConnected("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(other.waitClosed(5000));
        QCOMPARE(other.received, kOk);
        QVERIFY(server->clientCount() <= 64);
    }
    QCOMPARE(answered, 3);
}

void TestHttpLimits::busyClientsKeepBeingServed()
{
    // 32 connections from one address, each reconnecting for its next
    // request as soon as an answer is in, beside a peer holding 300 idle
    // sockets: every request is answered.
    const auto idle = holdIdleSockets();
    QVERIFY(!idle.empty());

    constexpr int kRequests = 320;
    const QHostAddress busy(QHostAddress::LocalHost);
    std::vector<std::unique_ptr<Peer>> clients(32);
    int started = 0, good = 0, bad = 0;
    const auto next = [&](std::unique_ptr<Peer> &slot) {
        if (slot && slot->socket.state() != QAbstractSocket::UnconnectedState)
            return;
        if (slot)
            (slot->received == kOk ? good : bad) += 1;
        slot.reset();
        if (started < kRequests) {
            ++started;
            slot = std::make_unique<Peer>(server->serverPort(), busy);
            slot->sendWhenConnected("GET / HTTP/1.1\r\n\r\n");
        }
    };
    const bool finished = QTest::qWaitFor(
        [&] {
            for (auto &slot : clients)
                next(slot);
            return good + bad == kRequests;
        },
        60000);
    QVERIFY2(finished, qPrintable(QStringLiteral("%1 answered, %2 lost").arg(good).arg(bad)));
    QCOMPARE(bad, 0);
    QCOMPARE(answered, kRequests);
}

static int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

void TestHttpLimits::keepsAcceptingAfterRunningOutOfDescriptors()
{
    MessageLog log;
    // UBSan checks a type the first time a virtual call meets it, which
    // takes a descriptor; let it meet the diagnostic stream's types while
    // there are descriptors (the server's debug lines, which did, are off).
    qDebug() << "descriptors open:" << openDescriptors();
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(openDescriptors() + 12);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);

    // Each connection costs two descriptors in this process (both ends).
    std::vector<std::unique_ptr<Peer>> burst;
    for (int i = 0; i < 20; ++i)
        burst.push_back(std::make_unique<Peer>(server->serverPort()));
    const bool failed = QTest::qWaitFor(
        [&] { return log.count(QStringLiteral("Cannot accept a connection:")) > 0; }, 10000);
    burst.clear();
    QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
    QVERIFY2(failed, "the burst did not run the process out of descriptors");

    Peer later(server->serverPort());
    QVERIFY(later.waitConnected());
    later.send("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(later.waitClosed());
    QCOMPARE(later.received, kOk);
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 10000);
}

// The idle-client shedding path takes in what a peer sent without waiting:
// nothing at all (no buffer, no socket call that waits) from a peer that sent
// nothing, and no more than a request may hold from one that sent a lot; the
// rest stays with the system.
void TestHttpLimits::sheddingReadsOnlyWhatItParses()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(peer >= 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.serverPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0);
    QVERIFY(listener.waitForNewConnection(5000));
    auto *client = new HttpClient(listener.nextPendingConnection());
    std::unique_ptr<HttpClient> owner(client);
    QTcpSocket *socket = client->socket();

    QVERIFY(client->isIdle());
    QVERIFY(!client->takeWaitingInput());
    QVERIFY(client->isIdle());
    QCOMPARE(socket->bytesAvailable(), 0);
    // A wait with no time left would have left its mark.
    QCOMPARE(socket->error(), QAbstractSocket::UnknownSocketError);

    // 100 KiB of one header line that never ends.
    const QByteArray flood = "GET / HTTP/1.1\r\nX: " + QByteArray(100 * 1024, 'a');
    qint64 sent = 0;
    while (sent < flood.size()) {
        const ssize_t n = ::send(peer, flood.constData() + sent, size_t(flood.size() - sent), 0);
        QVERIFY(n > 0);
        sent += n;
    }
    int waiting = 0;
    QTRY_VERIFY(::ioctl(int(socket->socketDescriptor()), FIONREAD, &waiting) == 0 &&
                waiting == flood.size());
    QVERIFY(client->takeWaitingInput()); // over the bound: refused, no longer idle
    QCOMPARE(socket->bytesAvailable(), 0);
    QVERIFY(::ioctl(int(socket->socketDescriptor()), FIONREAD, &waiting) == 0);
    QCOMPARE(qint64(waiting), flood.size() - (kMaxRequestBytes + 1));
    ::close(peer);
}

VARNAK_TEST_MAIN(TestHttpLimits)
#include "tst_httplimits.moc"
