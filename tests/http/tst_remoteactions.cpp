// Form actions over real sockets: who may take them (loopback peers without
// a password, other computers only with one; reading stays open to all),
// what the answer says when the board command's result comes back failed or
// not at all (and the journal line it leaves), and how many refusal lines a
// flood of refused posts writes.
//
// Other computers are played by a second address of the loopback interface
// that is not in 127.0.0.0/8, inside a network namespace of the test's own
// (tests/http/in_netns.sh gives it in VARNAK_TEST_FOREIGN_ADDRESS); without
// one those rows are skipped with the reason.
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/qmuhttpserver.h"
#include "journal/qjournal.h"
#include "peer.h"
#include "resources/varnakresources.h"
#include "testmain.h"

#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

using varnak::test::MessageLog;
using varnak::test::Peer;

namespace
{

const QByteArray kPageHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";

QByteArray post(const QByteArray &body, const QByteArray &headers = QByteArray())
{
    return "POST / HTTP/1.1\r\n" + headers +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray basicAuth(const QByteArray &userAndPassword)
{
    return "Authorization: Basic " + userAndPassword.toBase64() + "\r\n";
}

// The board's owner as the router sees it: records the actions and reports
// each command's result later from the event loop, as the monitor core does.
class FakeHost : public StatusHost
{
public:
    WatchdogSnapshot watchdogSnapshot() const override { return state; }
    void statusPing() override { act(QStringLiteral("ping"), 0x01); }
    void statusReset(const resets::Requester &) override { act(QStringLiteral("reset"), 0x02); }
    void statusHardReset(const resets::Requester &) override
    {
        act(QStringLiteral("hreset"), 0x03);
    }

    void act(const QString &what, quint8 cmd)
    {
        calls << what;
        if (!router || result < 0)
            return; // no result ever comes
        QTimer::singleShot(resultAfterMs, router,
                           [router = router, serial = state.serial, cmd, result = result] {
                               router->commandFinished(serial, cmd, result);
                           });
    }

    WatchdogSnapshot state;
    QStringList calls;
    QPointer<HttpRouter> router;
    int result = 1; // 1 reached the board, 0 did not, -1 no result
    int resultAfterMs = 0;
};

} // namespace

class TestRemoteActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loopbackActsWithoutPassword();
    void otherComputers_data();
    void otherComputers();
    void actionResults_data();
    void actionResults();
    void clientGoneBeforeTheResult();
    void refusalLinesAreRateLimited();

private:
    QByteArray exchange(const QByteArray &request, const QHostAddress &from = QHostAddress());
    QStringList journalLines() const;

    QTemporaryDir logDir;
    std::unique_ptr<QJournal> journal;
    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<HttpRouter> router;
    FakeHost host;
    QHostAddress foreign;
};

void TestRemoteActions::initTestCase()
{
    varnakInitResources();
    QVERIFY(logDir.isValid());
    const QByteArray address = qgetenv("VARNAK_TEST_FOREIGN_ADDRESS");
    if (!address.isEmpty()) {
        foreign = QHostAddress(QString::fromLatin1(address));
        QVERIFY2(!foreign.isNull() && !foreign.isLoopback(), address.constData());
    }
}

void TestRemoteActions::init()
{
    QSettings settings;
    settings.remove(QStringLiteral("HTTP/Password"));
    settings.setValue(QStringLiteral("System/LogEnabled"), true);
    settings.setValue(QStringLiteral("System/LogTimestamp"), false);
    settings.setValue(QStringLiteral("System/LogDirectory"), logDir.path());
    QFile::remove(logDir.filePath(QStringLiteral("varnak.log")));
    journal = std::make_unique<QJournal>();
    journal->configure(settings);

    host = FakeHost();
    host.state.serial = QStringLiteral("3A0012345678");
    host.state.model = QStringLiteral("Torva");
    host.state.version = QStringLiteral("1.2U 0123456789A");
    host.state.searched = true;
    host.state.identified = true; // and in no trouble: answering
    server = std::make_unique<QMUHttpServer>();
    router = std::make_unique<HttpRouter>(host, journal.get());
    host.router = router.get();
    connect(server.get(), &QMUHttpServer::newMessage, router.get(), &HttpRouter::route);
    QVERIFY(varnak::test::startOnFreePort(*server));
}

void TestRemoteActions::cleanup()
{
    server.reset();
    router.reset();
    journal.reset();
}

// One request from `from` (the loopback when null) to the server at the same
// address; all the server wrote until it closed.
QByteArray TestRemoteActions::exchange(const QByteArray &request, const QHostAddress &from)
{
    if (from.isNull())
        return varnak::test::exchange(server->serverPort(), request);
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    if (!socket.bind(from))
        return "<cannot bind " + from.toString().toLatin1() + ">";
    socket.connectToHost(from, server->serverPort());
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(request);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                         10000))
        return "<not closed>";
    return received + socket.readAll();
}

QStringList TestRemoteActions::journalLines() const
{
    QFile file(logDir.filePath(QStringLiteral("varnak.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

void TestRemoteActions::loopbackActsWithoutPassword()
{
    for (const QByteArray &body : {QByteArray("reset=1"), QByteArray("hreset=1")}) {
        const QByteArray answer = exchange(post(body));
        QVERIFY2(answer.startsWith(kPageHead), answer.left(200).constData());
    }
    // 127.0.0.0/8 as a whole is this computer.
    QVERIFY(
        exchange(post("ping=1"), QHostAddress(QStringLiteral("127.0.0.9"))).startsWith(kPageHead));
    QCOMPARE(host.calls, (QStringList{"reset", "hreset", "ping"}));
}

void TestRemoteActions::otherComputers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("password");    // "HTTP/Password" set
    QTest::addColumn<QByteArray>("start"); // the answer begins so
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("reset, no password")
        << post("reset=1") << false << QByteArray("HTTP/1.1 403 Forbidden\r\n") << QStringList();
    QTest::newRow("hard reset, no password")
        << post("hreset=1") << false << QByteArray("HTTP/1.1 403 Forbidden\r\n") << QStringList();
    QTest::newRow("update, no password")
        << post("ping=1") << false << QByteArray("HTTP/1.1 403 Forbidden\r\n") << QStringList();
    QTest::newRow("reset, the password given")
        << post("reset=1", basicAuth("admin:s3cret")) << true << kPageHead << QStringList{"reset"};
    QTest::newRow("reset, password set, none given")
        << post("reset=1") << true << QByteArray("HTTP/1.1 401 Unauthorized\r\n") << QStringList();
    for (const char *path : {"/", "/data", "/api/v1/status", "/metrics"}) {
        for (bool password : {false, true}) {
            QTest::addRow("GET %s, %s", path, password ? "password set" : "no password")
                << "GET " + QByteArray(path) + " HTTP/1.1\r\n\r\n"
                << password << QByteArray("HTTP/1.1 200 OK\r\n") << QStringList();
        }
    }
}

void TestRemoteActions::otherComputers()
{
    if (foreign.isNull())
        QSKIP("no address of another computer: run through tests/http/in_netns.sh, which makes "
              "one in a network namespace of its own (needs unshare and ip)");
    QFETCH(QByteArray, request);
    QFETCH(bool, password);
    QFETCH(QByteArray, start);
    QFETCH(QStringList, calls);
    if (password)
        varnak::http::setPassword(QStringLiteral("s3cret"));

    MessageLog log;
    const QByteArray answer = exchange(request, foreign);
    QVERIFY2(answer.startsWith(start), answer.left(300).constData());
    QCOMPARE(host.calls, calls);
    if (start.startsWith("HTTP/1.1 403")) {
        // The page tells how to let other computers act, and that reading
        // stays open.
        QVERIFY(answer.contains("Content-Type: text/html; charset=utf-8\r\n"));
        QVERIFY(answer.contains("set a password"));
        QVERIFY(answer.contains("HTTP/Password"));
        QVERIFY(answer.contains("stays open"));
        QCOMPARE(log.count(QStringLiteral("Refusing a form post from ") + foreign.toString() +
                           QStringLiteral(": the web server has no password")),
                 1);
    }
}

void TestRemoteActions::actionResults_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("pageLine");
    QTest::addColumn<QStringList>("journal");

    QTest::newRow("reset reached the board")
        << QByteArray("reset=1") << 1 << QByteArray("HTTP/1.1 200 OK") << QString()
        << QStringList();
    QTest::newRow("reset did not")
        << QByteArray("reset=1") << 0 << QByteArray("HTTP/1.1 502 Bad Gateway")
        << "The reset did not reach the watchdog board."
        << QStringList{"System reset from the web server failed"};
    QTest::newRow("hard reset did not")
        << QByteArray("hreset=1") << 0 << QByteArray("HTTP/1.1 502 Bad Gateway")
        << "The hard reset did not reach the watchdog board."
        << QStringList{"System hard reset from the web server failed"};
    QTest::newRow("update unanswered")
        << QByteArray("ping=1") << 0 << QByteArray("HTTP/1.1 502 Bad Gateway")
        << "The watchdog board did not answer the status request."
        << QStringList{"Ping from the web server failed"};
    QTest::newRow("reset, no result in time")
        << QByteArray("reset=1") << -1 << QByteArray("HTTP/1.1 504 Gateway Timeout")
        << "The reset did not reach the watchdog board."
        << QStringList{"System reset from the web server failed: no result within 0.3 s"};
}

void TestRemoteActions::actionResults()
{
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QByteArray, status);
    QFETCH(QString, pageLine);
    QFETCH(QStringList, journal);
    host.result = result;
    host.resultAfterMs = 100; // the answer waits for it
    router->setActionResultTimeout(300);

    QElapsedTimer took;
    took.start();
    const QByteArray answer = exchange(post(body));
    QVERIFY2(answer.startsWith(status + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"),
             answer.left(200).constData());
    QVERIFY(took.elapsed() >= (result < 0 ? 300 : 100));
    if (!pageLine.isEmpty())
        QVERIFY2(answer.contains(
                     "<main>\n<p class=\"card\" role=\"alert\" style=\"color:#B00020;font-weight:"
                     "bold;margin-bottom:16px\">" +
                     pageLine.toUtf8() + "</p>"),
                 answer.constData());
    else
        QVERIFY(!answer.contains("did not"));
    // The rest is the page: the board's serial shows.
    QVERIFY(answer.contains("3A0012345678"));
    QCOMPARE(journalLines(), journal);
}

// The browser went away while the board thread worked: the failure is
// journalled all the same.
void TestRemoteActions::clientGoneBeforeTheResult()
{
    host.result = 0;
    host.resultAfterMs = 300;
    Peer peer(server->serverPort());
    QVERIFY(peer.waitConnected());
    peer.send(post("hreset=1"));
    QTRY_COMPARE(host.calls, QStringList{"hreset"});
    peer.socket.abort();
    QTRY_COMPARE(journalLines(), QStringList{"System hard reset from the web server failed"});
}

// A flood of malformed credentials from ever new loopback addresses: the
// checks' budget turns them away with 429, and the refusal lines stay few
// (the next line written says how many were left out).
void TestRemoteActions::refusalLinesAreRateLimited()
{
    varnak::http::setPassword(QStringLiteral("s3cret"));
    MessageLog log;
    QElapsedTimer took;
    took.start();
    int waits = 0;
    int refused = 0;
    for (int i = 0; i < 70; ++i) {
        const QHostAddress from(QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200));
        // Every other post without credentials: refused unchecked, a line each.
        const QByteArray auth = i % 2 ? QByteArray() : QByteArray("Authorization: Basic !\r\n");
        const QByteArray answer = exchange(post("reset=1", auth), from);
        waits += answer.startsWith("HTTP/1.1 429 ");
        refused += answer.startsWith("HTTP/1.1 401 ");
    }
    QCOMPARE(waits + refused, 70);
    QVERIFY2(waits > 0, qPrintable(QString::number(refused)));
    const qint64 seconds = took.elapsed() / 1000;
    const int lines = log.count(QStringLiteral("Refusing"));
    QVERIFY2(lines <= 10 + seconds + 1, qPrintable(log.lines.join('\n')));
    QVERIFY(host.calls.isEmpty());

    // Left out just now (on a slow machine the loop may have outlasted the
    // budget's refill, and its last refusal may have been written).
    bool leftOut = false;
    for (int i = 0; i < 20 && !leftOut; ++i) {
        log.clear();
        exchange(post("reset=1"), QHostAddress(QStringLiteral("127.0.8.%1").arg(1 + i)));
        leftOut = log.count(QStringLiteral("Refusing")) == 0;
    }
    QVERIFY(leftOut);

    // A second on, a line has room again and counts the ones left out.
    QTest::qWait(1100);
    log.clear();
    exchange(post("reset=1"), QHostAddress(QStringLiteral("127.0.9.9")));
    QCOMPARE(
        log.count(QStringLiteral("Refusing a form post from 127.0.9.9 without a password (and ")),
        1);
}

VARNAK_TEST_MAIN(TestRemoteActions)
#include "tst_remoteactions.moc"
