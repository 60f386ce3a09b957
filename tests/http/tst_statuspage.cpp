// The status responder over real loopback sockets with a fake board owner:
// routing, the exact bytes of every answer, form actions, the page and JSON
// contents, and escaping of what the board reports.
#include "base/qlang.h"
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/password.h"
#include "http/qmuhttpserver.h"
#include "http/statuspage.h"
#include "peer.h"
#include "resources/varnakresources.h"
#include "testmain.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

using varnak::test::Peer;

// Registering both types with the meta-type system lets them travel through QTest data columns and
// QFETCH. Without this, the addColumn<WatchdogSnapshot> and addColumn<wdg::ChannelStatus> calls
// below would not compile.
Q_DECLARE_METATYPE(WatchdogSnapshot)
Q_DECLARE_METATYPE(wdg::ChannelStatus)

namespace
{

// Every page answer starts with exactly these bytes. statusPageBytes shows a page carries no
// Content-Length and no Connection header, so the body simply runs until the server closes the
// connection.
const QByteArray kPageHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
// The refusals are bare: a status line, the empty line that ends the headers, and no body at all.
// Tests compare whole answers against these constants, so one extra header line makes them fail.
const QByteArray k404 = "HTTP/1.1 404 Not Found\r\n\r\n";
const QByteArray k503 = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
const QByteArray k403 = "HTTP/1.1 403 Forbidden\r\n\r\n";
// The challenge that makes a browser ask for a password. Its Content-Length of 50 is the byte
// count of the body line below, newline included; the end of formPostPassword checks that count.
const QByteArray k401 = "HTTP/1.1 401 Unauthorized\r\n"
                        "WWW-Authenticate: Basic realm=\"Varnak\"\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: 50\r\n\r\n"
                        "This action needs the password of the web server.\n";

// A form post of reset=1 with more header lines.
QByteArray resetPost(const QByteArray &headers)
{
    // Each extra header line must end in CRLF, because it is pasted between the request line and
    // the content headers. The Content-Length of 7 matches the body "reset=1". An empty argument
    // gives a post with no Host header at all.
    return "POST / HTTP/1.1\r\n" + headers +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nreset=1";
}

QByteArray basicAuth(const QByteArray &userAndPassword)
{
    // Takes "user:password" with the colon already in it and base64-encodes it as the Basic scheme
    // expects. The trailing CRLF lets callers join several header lines with plain concatenation.
    return "Authorization: Basic " + userAndPassword.toBase64() + "\r\n";
}

// Declared ahead of FakeHost because statusPing uses it inside the class, before the definition
// further down.
wdg::ChannelStatus status(std::initializer_list<int> bytes);

// The monitor window as the responder sees it; actions are recorded and may
// change the state, as a real poll or reset would.
class FakeHost : public StatusHost
{
public:
    // Both getters return the public fields below, so a test changes what the router sees simply
    // by writing host.state or host.counters before it sends a request.
    WatchdogSnapshot watchdogSnapshot() const override { return state; }
    WatchdogCounters watchdogCounters() const override { return counters; }
    // Besides recording the call, the ping replaces the channel report, the way a real poll would.
    // pageShowsStateAfterAction relies on this change to prove that the page is rendered after the
    // action, not before it.
    void statusPing() override
    {
        calls << QStringLiteral("ping");
        state.channels = status({0x04, 1, 1, 3, 23, 0x88, 0x13});
        finish(0x01);
    }
    // Both kinds of reset also keep the requester they were given. webActionNamesItsClient reads
    // that record to see which address and user name the router passed on.
    void statusReset(const resets::Requester &by) override
    {
        calls << QStringLiteral("reset");
        requesters << by;
        finish(0x02);
    }
    void statusHardReset(const resets::Requester &by) override
    {
        calls << QStringLiteral("hreset");
        requesters << by;
        finish(0x03);
    }

    // The command's result comes back later, from the event loop, as the
    // monitor core's does (none when `result` is below 0).
    void finish(quint8 cmd)
    {
        // Nothing is scheduled without a router, or when result is negative. The router is also
        // the context object of the timer, so Qt drops the queued call if the router is destroyed
        // before the event loop gets to it, as cleanup does after each test.
        if (!router || result < 0)
            return;
        // A zero-delay single shot runs only once control is back in the event loop. The router
        // therefore receives commandFinished after the status call has returned, never from inside
        // it. The serial, the command code (1 ping, 2 reset, 3 hard reset) and the result are
        // captured at scheduling time.
        QTimer::singleShot(0, router,
                           [router = router, serial = state.serial, cmd, result = result] {
                               router->commandFinished(serial, cmd, result);
                           });
    }

    // The snapshot handed out by watchdogSnapshot. init fills it from board(), and each test then
    // edits single fields.
    WatchdogSnapshot state;
    WatchdogCounters counters;
    // Gives back the history field as it stands. lastResetRow sets lastReset there to make the
    // page show its reset row.
    resets::History resetHistory() const override { return history; }

    // Holds the names of the actions in the order the router called them, so tests can check which
    // action won and that read-only requests reach nothing.
    QStringList calls;
    QPointer<HttpRouter> router;
    // The result passed to commandFinished. Any value below 0 keeps the fake from reporting a
    // result at all.
    int result = 1;
    QVector<resets::Requester> requesters; // of the reset actions
    resets::History history;
};

// A status report decoded as the window does; no bytes = no report yet.
wdg::ChannelStatus status(std::initializer_list<int> bytes)
{
    // An empty list gives a default-constructed status, which stands for "no report yet". The page
    // then shows open, open and off, and the JSON shows an empty object for each channel.
    if (bytes.size() == 0)
        return wdg::ChannelStatus();
    // The buffer is zero-filled, so every byte the caller leaves out reads as 0. At most 17 values
    // fit into it.
    unsigned char report[17] = {};
    int i = 0;
    for (int b : bytes)
        report[i++] = quint8(b);
    return wdg::ChannelStatus::fromReport(report);
}

// The reference board that init installs before every test. The page and the JSON show lastReply
// with dots in the date and colons in the time, as the expected strings in the tests show. The
// version text, trailing space included, is expected back unchanged.
WatchdogSnapshot board()
{
    WatchdogSnapshot s;
    s.serial = QStringLiteral("3A0012345678");
    s.model = QStringLiteral("Torva");
    s.version = QStringLiteral("2.14 2023-05-01 ");
    s.lastReply = QDateTime(QDate(2024, 3, 9), QTime(7, 5, 3));
    s.channels = status({0x04, 0, 1, 0});
    s.reported = true;
    s.searched = true;
    s.identified = true; // and in no trouble: it answers
    return s;
}

QString templateText()
{
    // Reads the page template from the Qt resources and returns an empty string when it cannot be
    // opened. initTestCase rejects that case, so no page pattern is ever built from an empty
    // template.
    QFile file(QStringLiteral(":/srv/http/index.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The page for a snapshot as a pattern: the uptimes move while the test runs.
// Each placeholder of the template is put in once; values are not searched.
QRegularExpression pagePattern(const QString &serial, const QString &model, const QString &version,
                               const QString &time, const QString &ch1, const QString &ch2,
                               const QString &ch3)
{
    // Matches two or more digits, then ':', 'd' or 'h', then digits, colons, 'h' or 'm'. The
    // uptimes shown on the page keep changing during a run, so they are matched by shape rather
    // than by value.
    const QString uptime = QStringLiteral("\\d\\d+[:dh][\\d:hm]+");
    // Every value is a regex fragment. Device text is escaped so it must appear literally, while
    // variable parts are given as patterns. An empty string for ALERT and LAST_RESET means that
    // placeholder must render as nothing.
    const QHash<QString, QString> values{
        {QStringLiteral("SYS_UPTIME"), uptime},
        {QStringLiteral("APP_UPTIME"), uptime},
        {QStringLiteral("SERIAL"), QRegularExpression::escape(serial)},
        {QStringLiteral("WDG_TYPE"), QRegularExpression::escape(model)},
        {QStringLiteral("WDG_VER"), QRegularExpression::escape(version)},
        {QStringLiteral("SYS_TIME"), QRegularExpression::escape(time)},
        {QStringLiteral("WDG_CH1"), QRegularExpression::escape(ch1)},
        {QStringLiteral("WDG_CH2"), QRegularExpression::escape(ch2)},
        {QStringLiteral("WDG_TEMP"), QRegularExpression::escape(ch3)},
        // An answering board: no warning. The last answer has a test of its own.
        {QStringLiteral("ALERT"), QString()},
        {QStringLiteral("LAST_ANSWER"), QStringLiteral("[^<]*")},
        // No reset known: no row. The row has a test of its own.
        {QStringLiteral("LAST_RESET"), QString()},
    };
    const QString text = templateText();
    // The pattern starts with the escaped page header, so a page test checks the status line and
    // content type as well as the body.
    QString page = QRegularExpression::escape(QString::fromLatin1(kPageHeader));
    const QRegularExpression placeholder(QStringLiteral("%([A-Z0-9_]+)%"));
    int done = 0;
    // Walks the template's placeholders in order and copies the literal text between them escaped.
    // A name that is not in the table moves done forward by nothing, so it stays in the next
    // literal chunk. For example, "a%SERIAL%b%X%c" becomes escape("a"), then the serial, then
    // escape("b%X%c").
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!values.contains(m.captured(1)))
            continue;
        page += QRegularExpression::escape(text.mid(done, m.capturedStart() - done)) +
                values.value(m.captured(1));
        // Continuing from the end of this match is what puts each placeholder in exactly once.
        // Serial or model text that looks like a placeholder is never searched again.
        done = m.capturedEnd();
    }
    page += QRegularExpression::escape(text.mid(done));
    // Anchoring with ^ and $ makes the whole answer take part in the match, so any stray byte
    // before or after the page makes it fail.
    return QRegularExpression(QLatin1Char('^') + page + QLatin1Char('$'));
}

// Renders a page straight to text, without the server or the router, for tests that only care
// about what the page says.
QString rendered(const WatchdogSnapshot &s)
{
    QByteArray bytes;
    {
        // The buffer, the stream and the rendering live in an inner scope. Destroying the
        // QTextStream flushes what it holds into bytes, and only then are the bytes read.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QTextStream out(&buffer);
        // The codec is set to UTF-8 on purpose, so that translated words such as the Russian ones
        // decode correctly in fromUtf8 below.
        out.setCodec("UTF-8");
        StatusPage::render(out, s);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

// Each test function, and each data row, gets a fresh server, router and fake host from init and
// loses them in cleanup. State never carries over from one row to the next.
class TestStatusPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersByRoute_data();
    void answersByRoute();
    void statusPageBytes();
    void imageAnswers_data();
    void imageAnswers();
    void jsonAnswer();
    void formActions_data();
    void formActions();
    void pageShowsStateAfterAction();
    void actionWithoutBoardStillRuns();
    void pageWords_data();
    void pageWords();
    void pageTellsWhetherTheBoardAnswers_data();
    void pageTellsWhetherTheBoardAnswers();
    void pageWordsFollowLanguage_data();
    void pageWordsFollowLanguage();
    void jsonShapes_data();
    void jsonShapes();
    void escapesDeviceText();
    void deviceTextIsNotExpanded();
    void deviceTextCannotReorderThePage();
    void jsonFollowsEachChange_data();
    void jsonFollowsEachChange();
    void formPostOrigin_data();
    void formPostOrigin();
    void diagnosticsQuoteLittle_data();
    void diagnosticsQuoteLittle();
    void formPostPassword_data();
    void formPostPassword();
    void fiveFailuresThenWait();
    void readingStaysOpen();
    void formPostHostName_data();
    void formPostHostName();
    void webActionNamesItsClient_data();
    void webActionNamesItsClient();
    void lastResetRow();

private:
    QByteArray exchange(const QByteArray &request);

    // cleanup destroys the server first and then the router, so the server and its clients are
    // gone before the router they were connected to.
    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<HttpRouter> router;
    FakeHost host;
};

void TestStatusPage::initTestCase()
{
    // The resources must be registered before templateText or any request can read the template or
    // the images.
    varnakInitResources();
    QVERIFY(!templateText().isEmpty());
}

void TestStatusPage::init()
{
    // Clears the password and the host list that a previous test may have stored. Tests that need
    // either one set it after init has run, inside their own body.
    QSettings().remove(QStringLiteral("HTTP/Password"));
    QSettings().remove(QStringLiteral("HTTP/Hosts"));
    server = std::make_unique<QMUHttpServer>();
    // Assigning a fresh FakeHost clears the recorded calls, the requesters, the counters and the
    // history. The router pointer is set again below, once the new router exists.
    host = FakeHost();
    host.state = board();
    // The router is built from the fake host and receives every message the server produces.
    // Starting on a free port means the test never needs a fixed port number.
    router = std::make_unique<HttpRouter>(host);
    host.router = router.get();
    connect(server.get(), &QMUHttpServer::newMessage, router.get(), &HttpRouter::route);
    // QVERIFY inside init fails the current test when no port could be bound, so no request is
    // ever sent to a dead port.
    QVERIFY(varnak::test::startOnFreePort(*server));
}

void TestStatusPage::cleanup()
{
    server.reset();
    router.reset();
}

// Sends one request and returns all the server wrote until it closed.
QByteArray TestStatusPage::exchange(const QByteArray &request)
{
    // Sends the request to the server's own port and returns everything written back until the
    // server closes the connection.
    return varnak::test::exchange(server->serverPort(), request);
}

void TestStatusPage::answersByRoute_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("answer");
    // The warning the router is expected to log. An empty value means no warning is expected.
    QTest::addColumn<QString>("warning");

    const QString sn = board().serial;
    // An empty serial means no board is listed, and then a GET of the page is answered with a bare
    // 503.
    QTest::newRow("page without a board")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << QString() << k503 << QString();
    // Route matching is exact. A query string or a different letter case both give a 404, plus a
    // warning that quotes the method and the whole target.
    QTest::newRow("target with a query") << QByteArray("GET /?a=1 HTTP/1.1\r\n\r\n") << sn << k404
                                         << QStringLiteral("Unknown 'GET' url \"/?a=1\"");
    QTest::newRow("target in other case") << QByteArray("GET /DATA HTTP/1.1\r\n\r\n") << sn << k404
                                          << QStringLiteral("Unknown 'GET' url \"/DATA\"");
    QTest::newRow("unknown target") << QByteArray("GET /index.html HTTP/1.0\r\n\r\n") << sn << k404
                                    << QStringLiteral("Unknown 'GET' url \"/index.html\"");
    // These methods and targets get no bytes at all back, only the closed connection, and no
    // warning is logged for them.
    QTest::newRow("HEAD") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << sn << QByteArray()
                          << QString();
    QTest::newRow("PUT") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=1") << sn
                         << QByteArray() << QString();
    QTest::newRow("DELETE /data") << QByteArray("DELETE /data HTTP/1.1\r\n\r\n") << sn
                                  << QByteArray() << QString();
    QTest::newRow("POST to /data")
        << QByteArray("POST /data HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=1") << sn
        << QByteArray() << QString();
    // "ping=0" names no action, so the router warns "Invalid query" and still answers 503 because
    // no board is listed. actionWithoutBoardStillRuns shows that a real action does run in this
    // state.
    QTest::newRow("POST page without a board")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=0") << QString() << k503
        << QStringLiteral("Invalid query");
}

void TestStatusPage::answersByRoute()
{
    QFETCH(QString, serial);
    QFETCH(QString, warning);
    QFETCH(QByteArray, request);
    // The serial from the row decides whether the router sees a board.
    host.state.serial = serial;
    // An ignored message becomes an expected one: QTest fails the test if this warning never
    // arrives.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const QByteArray answer = exchange(request);
    QTEST(answer, "answer");
    // None of these requests may reach the host, not even the ones that are answered.
    QVERIFY(host.calls.isEmpty());
    // Waits up to five seconds for the server to drop the client. A connection that stays open
    // shows up as a failure here.
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 5000);
}

void TestStatusPage::statusPageBytes()
{
    // A plain page request with a Host header. The board's report reads closed, open and off on
    // the page.
    const QByteArray answer = exchange("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const QRegularExpression expected =
        pagePattern(board().serial, QStringLiteral("Torva"), QStringLiteral("2.14 2023-05-01 "),
                    QStringLiteral("2024.03.09 07:05:03"), QStringLiteral("closed"),
                    QStringLiteral("open"), QStringLiteral("off"));
    QVERIFY2(expected.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
    // Without Content-Length and Connection headers, the client learns where the page ends only
    // when the connection closes.
    QVERIFY(!answer.contains("Connection:"));
    QVERIFY(!answer.contains("Content-Length:"));
}

void TestStatusPage::imageAnswers_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("resource");
    // Each target is paired with the resource its body must equal, byte for byte.
    QTest::newRow("logo") << QByteArray("/logo") << QStringLiteral(":/srv/http/logo.png");
    QTest::newRow("favicon") << QByteArray("/favicon.png")
                             << QStringLiteral(":/srv/http/favicon.png");
}

void TestStatusPage::imageAnswers()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, resource);
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    // Makes sure the resource really is a PNG before the answer is compared with it.
    QVERIFY(image.startsWith("\x89PNG"));

    // Images do not need a board. The Date header is HTTP's own whatever
    // the local time zone: here nine hours east of Greenwich.
    host.state.serial.clear();
    // The zone is set nine hours off UTC, so a Date header built from local time would read
    // differently from the UTC one. tzset makes the C library read TZ again, and TZ is restored
    // before any check, so a failing check cannot leave it changed.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "JST-9");
    tzset();
    // The seconds before and after the request bound the time the server could have put in its
    // Date header.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QByteArray answer = exchange("GET " + target + " HTTP/1.1\r\n\r\n");
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    qputenv("TZ", zone);
    tzset();

    // The head ends at the first empty line, and the body is everything after it. The shape fixes
    // the header order: Content-Type, then Date, then Content-Length.
    const int end = answer.indexOf("\r\n\r\n");
    QVERIFY(end > 0);
    const QByteArray head = answer.left(end + 4);
    const QRegularExpression shape(QStringLiteral(
        "^HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nDate: ([^\r\n]+)\r\nContent-Length: "
        "(\\d+)\r\n\r\n$"));
    const auto match = shape.match(QString::fromLatin1(head));
    QVERIFY2(match.hasMatch(), head.constData());
    // The declared length must equal the size of the resource, and the body must be the resource
    // itself.
    QCOMPARE(match.captured(2), QString::number(image.size()));
    QCOMPARE(answer.mid(end + 4), image);

    // "Thu, 17 Dec 2026 13:53:37 GMT": English names, UTC.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QStringList dates;
    // Builds one candidate for each second from one before the request to one after it, so a
    // request that crosses a second boundary still passes. dayOfWeek runs from 1 for Monday to 7,
    // hence the minus one.
    for (qint64 second = before - 1; second <= after + 1; ++second) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(second, Qt::UTC);
        dates << QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT",
                                   days[t.date().dayOfWeek() - 1], t.date().day(),
                                   months[t.date().month() - 1], t.date().year(), t.time().hour(),
                                   t.time().minute(), t.time().second());
    }
    QVERIFY2(dates.contains(match.captured(1)), qPrintable(match.captured(1)));
}

void TestStatusPage::jsonAnswer()
{
    host.state.serial.clear(); // answered whether or not a board is listed
    // This report reads "closed" and "open" on the page. In the JSON, CH1 has value 0 and state
    // "open", CH2 has value 1 and state "closed": the JSON state goes by the value.
    host.state.channels = status({0x04, 0, 1, 3, 23, 0x88, 0x13});
    // The layout is exactly that of QJsonDocument's indented form: four-space indents, keys in
    // sorted order and a final newline.
    const QByteArray json = "{\n"
                            "    \"ch1\": {\n"
                            "        \"state\": \"open\",\n"
                            "        \"value\": 0\n"
                            "    },\n"
                            "    \"ch2\": {\n"
                            "        \"state\": \"closed\",\n"
                            "        \"value\": 1\n"
                            "    },\n"
                            "    \"ch3\": {\n"
                            "        \"type\": \"temperature\",\n"
                            "        \"value\": 23.5\n"
                            "    },\n"
                            "    \"time\": \"2024.03.09 07:05:03\"\n"
                            "}\n";
    const QByteArray answer = exchange("GET /data HTTP/1.1\r\n\r\n");
    // The JSON answer carries a Content-Length that the page lacks, and the whole answer is
    // compared byte for byte.
    QCOMPARE(answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                     "Content-Length: " +
                         QByteArray::number(json.size()) + "\r\n\r\n" + json);
    QVERIFY(host.calls.isEmpty());
}

void TestStatusPage::formActions_data()
{
    QTest::addColumn<QByteArray>("body");
    // The calls the host must receive, in order. Every case with an action expects just one call.
    QTest::addColumn<QStringList>("calls");

    // Only one action runs per post, whatever the order of the fields: ping beats reset, and reset
    // beats hreset.
    QTest::newRow("ping") << QByteArray("ping=1") << QStringList{"ping"};
    QTest::newRow("reset") << QByteArray("reset=1") << QStringList{"reset"};
    QTest::newRow("hreset") << QByteArray("hreset=1") << QStringList{"hreset"};
    QTest::newRow("reset and ping: ping first")
        << QByteArray("reset=1&ping=1") << QStringList{"ping"};
    QTest::newRow("hreset and reset: reset first")
        << QByteArray("hreset=1&reset=1") << QStringList{"reset"};
    // A field set to 0 is not an action, so the next field present can still win.
    QTest::newRow("ping=0 falls through") << QByteArray("ping=0&hreset=1") << QStringList{"hreset"};
    // The body is built with an explicit length so it keeps its NUL byte. Only the text before the
    // NUL counts as the form.
    QTest::newRow("text after a NUL ignored")
        << QByteArray("reset=1\0ping=1", 14) << QStringList{"reset"};
    QTest::newRow("ping=0") << QByteArray("ping=0") << QStringList();
    QTest::newRow("empty body") << QByteArray() << QStringList();
    // Values must be exactly "1": neither "01" nor "true" starts an action.
    QTest::newRow("value compared exactly") << QByteArray("ping=01&reset=true") << QStringList();
    QTest::newRow("name is case-sensitive") << QByteArray("PING=1") << QStringList();
    QTest::newRow("not a form") << QByteArray("\xff\xfe<%%>#?&&==") << QStringList();
}

void TestStatusPage::formActions()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, calls);
    // A post that names no action is logged as "Invalid query", yet it is still answered with the
    // page.
    if (calls.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "Invalid query");
    const QByteArray answer =
        exchange("POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QCOMPARE(host.calls, calls);
    // Whether or not an action ran, a post with a board listed gets the page back, with the serial
    // in its title.
    QVERIFY(answer.startsWith(kPageHeader));
    QVERIFY(answer.contains("USB Watchdog 3A0012345678"));
}

void TestStatusPage::pageShowsStateAfterAction()
{
    // This post has no Content-Type header, and the action still runs, so the form is read without
    // one.
    const QByteArray answer = exchange("POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=1");
    QCOMPARE(host.calls, QStringList{"ping"});
    // The fake poll closed CH1 (page word "open") and reported 23.5 degrees.
    const QRegularExpression expected =
        pagePattern(board().serial, QStringLiteral("Torva"), QStringLiteral("2.14 2023-05-01 "),
                    QStringLiteral("2024.03.09 07:05:03"), QStringLiteral("open"),
                    QStringLiteral("open"), QStringLiteral("23.5&deg;C"));
    QVERIFY2(expected.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

void TestStatusPage::actionWithoutBoardStillRuns()
{
    // Without a board listed the reset still reaches the host, and the answer is the bare 503
    // instead of the page.
    host.state.serial.clear();
    const QByteArray answer = exchange("POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\nreset=1");
    QCOMPARE(host.calls, QStringList{"reset"});
    QCOMPARE(answer, k503);
}

void TestStatusPage::pageWords_data()
{
    QTest::addColumn<wdg::ChannelStatus>("channels");
    QTest::addColumn<QString>("word1");
    QTest::addColumn<QString>("word2");
    // Each row lists the word expected on the page for CH1, CH2 and CH3.
    QTest::addColumn<QString>("word3");

    QTest::newRow("before any report") << status({}) << "open"
                                       << "open"
                                       << "off";
    // With 0xFF where CH2 would be, the page treats CH2 and CH3 as unreported: CH2 reads open and
    // CH3 off, even though temperature bytes follow.
    QTest::newRow("CH1 only") << status({0x04, 0, 0xFF, 3, 20}) << "closed"
                              << "open"
                              << "off";
    // CH1 and CH2 differ both ways: a swap cannot pass.
    QTest::newRow("CH1 set") << status({0x04, 1, 0, 0}) << "open"
                             << "closed"
                             << "off";
    QTest::newRow("CH2 set") << status({0x04, 0, 1, 0}) << "closed"
                             << "open"
                             << "off";
    QTest::newRow("temperature") << status({0x04, 0, 0, 3, 23, 0x88, 0x13}) << "closed"
                                 << "closed"
                                 << "23.5&deg;C";
    // A temperature of zero is still a reading: "0&deg;C" is shown, with no decimals because there
    // is no fraction.
    QTest::newRow("temperature zero") << status({0x04, 0, 0, 3, 0}) << "closed"
                                      << "closed"
                                      << "0&deg;C";
    // -5 plus 0.5: the integer part is signed, the fraction adds.
    QTest::newRow("temperature below zero") << status({0x04, 0, 0, 3, 0xFB, 0x88, 0x13}) << "closed"
                                            << "closed"
                                            << "-4.5&deg;C";
    // Only 0xFF means "no temperature". The next row shows that 0xFE is a real reading of -2.
    QTest::newRow("0xFF: no temperature") << status({0x04, 0, 0, 3, 0xFF}) << "closed"
                                          << "closed"
                                          << "n/a";
    QTest::newRow("temperature -2") << status({0x04, 0, 0, 3, 0xFE}) << "closed"
                                    << "closed"
                                    << "-2&deg;C";
    // The other channel types give a number followed by the kind in brackets. A type the page does
    // not know, such as 4, shows "off", the same as the no-report default.
    QTest::newRow("output") << status({0x04, 0, 0, 2, 1}) << "closed"
                            << "closed"
                            << "1 (output)";
    QTest::newRow("input") << status({0x04, 0, 0, 1, 0}) << "closed"
                           << "closed"
                           << "0 (input)";
    QTest::newRow("input value 17") << status({0x04, 0, 0, 1, 17}) << "closed"
                                    << "closed"
                                    << "17 (input)";
    QTest::newRow("type 4 is off") << status({0x04, 0, 0, 4, 17}) << "closed"
                                   << "closed"
                                   << "off";
}

void TestStatusPage::pageWords()
{
    QFETCH(wdg::ChannelStatus, channels);
    QFETCH(QString, word1);
    QFETCH(QString, word2);
    QFETCH(QString, word3);
    // Only the channel report changes, so every other field of the pattern comes from board().
    WatchdogSnapshot s = board();
    s.channels = channels;
    // Rendered directly, without a server, so the pattern must match the header bytes that
    // rendered() writes in front of the page.
    const QString page = rendered(s);
    const auto expected = pagePattern(s.serial, s.model, s.version,
                                      QStringLiteral("2024.03.09 07:05:03"), word1, word2, word3);
    QVERIFY2(expected.match(page).hasMatch(), qPrintable(page));
}

// The warning line above everything while the board does not answer, and
// the row with the last good answer and its age, as the server sends them.
void TestStatusPage::pageTellsWhetherTheBoardAnswers_data()
{
    QTest::addColumn<bool>("answering");
    // reported says whether any answer was ever taken in, and ageMs is how long ago the last one
    // came.
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("failedInRow");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("lastAnswer");

    // The age is truncated, not rounded: 2400 ms shows as 00:00:02 and 7600 ms as 00:00:07.
    QTest::newRow("answering") << true << true << 0 << qint64(2400) << QString()
                               << "2024.03.09 07:05:03 (00:00:02 ago)";
    // Still answering after two failed pings: no warning yet.
    QTest::newRow("two failed pings")
        << true << true << 2 << qint64(7600) << QString() << "2024.03.09 07:05:03 (00:00:07 ago)";
    // Once the board counts as not answering, the warning gives the time of the last reply and,
    // when the count is not zero, the number of failed pings.
    QTest::newRow("three failed pings")
        << false << true << 3 << qint64(75000)
        << "Watchdog not answering since 2024.03.09 07:05:03 (failed pings in a row: 3)"
        << "2024.03.09 07:05:03 (00:01:15 ago)";
    // An age of 7260000 ms is two hours and one minute, and it shows as 02h:01m once hours come
    // in. With no failed pings counted, the bracket is left out.
    QTest::newRow("gone for two hours, pings stopped")
        << false << true << 0 << qint64(7260000)
        << "Watchdog not answering since 2024.03.09 07:05:03"
        << "2024.03.09 07:05:03 (02h:01m ago)";
    // Without any report the warning has no "since" part, and the last answer reads "none yet".
    QTest::newRow("never answered")
        << false << false << 0 << qint64(30000) << "Watchdog not answering"
        << "none yet";
}

void TestStatusPage::pageTellsWhetherTheBoardAnswers()
{
    QFETCH(bool, answering);
    QFETCH(bool, reported);
    QFETCH(int, failedInRow);
    QFETCH(qint64, ageMs);
    QFETCH(QString, alert);
    QFETCH(QString, lastAnswer);
    // The count goes into both the snapshot and the counters, so the two stay in agreement.
    host.state.trouble = answering ? BoardTrouble::None : BoardTrouble::FailedPings;
    host.state.reported = reported;
    host.state.failedInRow = failedInRow;
    host.counters.failedInRow = failedInRow;
    host.counters.reportAgeMs = ageMs;
    const QString page = QString::fromUtf8(exchange("GET / HTTP/1.1\r\n\r\n"));

    // The warning comes first in the card, before the uptimes.
    const QString card = QStringLiteral("<div class=\"card\">\n");
    // The warning must sit right after the card's opening tag and right before the uptime heading.
    // With no alert, that heading follows the card tag directly.
    const QString warning = alert.isEmpty() ? QString()
                                            : QStringLiteral("<div class=\"alert\" "
                                                             "role=\"alert\">") +
                                                  alert + QStringLiteral("</div>");
    QVERIFY2(page.contains(card + warning + QStringLiteral("\n<h2>Uptime</h2>")), qPrintable(page));
    // The alert role appears exactly once when there is a warning and not at all otherwise.
    QCOMPARE(page.count(QStringLiteral("role=\"alert\"")), alert.isEmpty() ? 0 : 1);
    // Below the time of the last reply, which stays as it was.
    QVERIFY2(page.contains(QStringLiteral("<tr><td>Time:</td><td>2024.03.09 07:05:03</td></tr>\n"
                                          "<tr><td>Last answer:</td><td>") +
                           lastAnswer + QStringLiteral("</td></tr>")),
             qPrintable(page));
}

// The page's words come from the program's translation: Russian with
// "ru_RU", English with "en_US"; the template around them stays as it is.
void TestStatusPage::pageWordsFollowLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<wdg::ChannelStatus>("channels");
    QTest::addColumn<QString>("word1");
    QTest::addColumn<QString>("word2");
    QTest::addColumn<QString>("word3");

    // The Russian words take the place of the English ones in the same positions, including the
    // bracketed kind of a channel-3 number.
    QTest::newRow("ru: CH2 set, off") << "ru_RU" << status({0x04, 0, 1, 0}) << "закрыт"
                                      << "открыт"
                                      << "выкл";
    QTest::newRow("ru: no temperature") << "ru_RU" << status({0x04, 1, 0, 3, 0xFF}) << "открыт"
                                        << "закрыт"
                                        << "н/д";
    QTest::newRow("ru: output") << "ru_RU" << status({0x04, 0, 0, 2, 1}) << "закрыт"
                                << "закрыт"
                                << "1 (выход)";
    QTest::newRow("ru: input") << "ru_RU" << status({0x04, 0, 0, 1, 0}) << "закрыт"
                               << "закрыт"
                               << "0 (вход)";
    QTest::newRow("en: CH2 set, off") << "en_US" << status({0x04, 0, 1, 0}) << "closed"
                                      << "open"
                                      << "off";
    QTest::newRow("en: input") << "en_US" << status({0x04, 0, 0, 1, 0}) << "closed"
                               << "closed"
                               << "0 (input)";
}

void TestStatusPage::pageWordsFollowLanguage()
{
    QFETCH(QString, language);
    QFETCH(wdg::ChannelStatus, channels);
    QFETCH(QString, word1);
    QFETCH(QString, word2);
    QFETCH(QString, word3);

    // The language setting lives in an INI file inside a temporary directory, so the settings of
    // the test process are never touched.
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QLatin1String(QLang::kLanguageKey), language);
    // The debug output of installing the translator is switched off for the call, and the filter
    // rules are reset afterwards.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    std::unique_ptr<QTranslator> translator(
        QLang::install(qApp, &settings, QStringLiteral("lang")));
    QLoggingCategory::setFilterRules(QString());
    WatchdogSnapshot s = board();
    s.channels = channels;
    const QString page = rendered(s);
    // The translator is removed before any check, so a failing row cannot leave later tests
    // rendering in Russian. The unique_ptr then deletes it.
    QCoreApplication::removeTranslator(translator.get());
    const auto expected = pagePattern(s.serial, s.model, s.version,
                                      QStringLiteral("2024.03.09 07:05:03"), word1, word2, word3);
    QVERIFY2(expected.match(page).hasMatch(), qPrintable(page));
}

void TestStatusPage::jsonShapes_data()
{
    QTest::addColumn<wdg::ChannelStatus>("channels");
    // The expected document is compared in compact form, so it does not depend on indentation.
    QTest::addColumn<QByteArray>("expected"); // compact form of the document

    const QByteArray time = "\"time\":\"2024.03.09 07:05:03\"";
    // With no report, every channel is an empty object, while the time is still present.
    QTest::newRow("before any report")
        << status({}) << "{\"ch1\":{},\"ch2\":{},\"ch3\":{}," + time + "}";
    QTest::newRow("CH1 only")
        << status({0x04, 0, 0xFF, 3, 20})
        << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{},\"ch3\":{}," + time + "}";
    // With 0xFF in the CH1 slot, none of the three channels is reported.
    QTest::newRow("CH1 only, 255")
        << status({0x04, 0xFF, 0xFF}) << "{\"ch1\":{},\"ch2\":{},\"ch3\":{}," + time + "}";
    // CH1 and CH2 differ both ways: a swap cannot pass.
    QTest::newRow("CH1 set") << status({0x04, 1, 0, 0})
                             << "{\"ch1\":{\"state\":\"closed\",\"value\":1},"
                                "\"ch2\":{\"state\":\"open\",\"value\":0},\"ch3\":{}," +
                                    time + "}";
    // A CH2 value of 2 still gives "closed": any value other than 0 reads as closed, and the
    // number itself is passed on.
    QTest::newRow("CH2 set") << status({0x04, 0, 2, 0})
                             << "{\"ch1\":{\"state\":\"open\",\"value\":0},"
                                "\"ch2\":{\"state\":\"closed\",\"value\":2},\"ch3\":{}," +
                                    time + "}";
    QTest::newRow("temperature 23.5")
        << status({0x04, 0, 0, 3, 23, 0x88, 0x13})
        << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":\"open\",\"value\":0},"
           "\"ch3\":{\"type\":\"temperature\",\"value\":23.5}," +
               time + "}";
    QTest::newRow("temperature -4.5")
        << status({0x04, 0, 0, 3, 0xFB, 0x88, 0x13})
        << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":\"open\",\"value\":0},"
           "\"ch3\":{\"type\":\"temperature\",\"value\":-4.5}," +
               time + "}";
    // The 0xFF temperature leaves ch3 empty even though fraction bytes follow, just as "n/a" does
    // on the page.
    QTest::newRow("no temperature")
        << status({0x04, 0, 0, 3, 0xFF, 0x88, 0x13})
        << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":\"open\",\"value\":0},"
           "\"ch3\":{}," +
               time + "}";
    QTest::newRow("output") << status({0x04, 0, 0, 2, 1})
                            << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":"
                               "\"open\",\"value\":0},\"ch3\":{\"type\":\"output\",\"value\":1}," +
                                   time + "}";
    QTest::newRow("input") << status({0x04, 0, 0, 1, 0})
                           << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":"
                              "\"open\",\"value\":0},\"ch3\":{\"type\":\"input\",\"value\":0}," +
                                  time + "}";
    // Channel type 0 gives an empty ch3, the same case the page shows as "off".
    QTest::newRow("off") << status({0x04, 0, 0, 0, 9})
                         << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{\"state\":"
                            "\"open\",\"value\":0},\"ch3\":{}," +
                                time + "}";
}

void TestStatusPage::jsonShapes()
{
    QFETCH(wdg::ChannelStatus, channels);
    QFETCH(QByteArray, expected);
    WatchdogSnapshot s = board();
    s.channels = channels;
    // Built directly from the snapshot, without a request. The first comparison checks the
    // content, the second checks that the bytes are exactly Qt's indented serialization of that
    // content.
    const QByteArray json = StatusPage::json(s);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.toJson(QJsonDocument::Compact), expected);
    // The indented form, as sent.
    QCOMPARE(json, doc.toJson(QJsonDocument::Indented));
    // Confirms that ch1 comes first and that the indent is four spaces, which the indented
    // comparison alone would not pin down.
    QVERIFY(json.startsWith("{\n    \"ch1\": {"));
}

void TestStatusPage::escapesDeviceText()
{
    // Markup in the serial and quotes, angle brackets and an ampersand in the version must all
    // reach the page as character entities.
    host.state.serial = QStringLiteral("<script>alert(1)</script>");
    host.state.model = QStringLiteral("Selk");
    host.state.version = QStringLiteral("1.0\"><img src=x>&");
    const QByteArray answer = exchange("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(answer.startsWith(kPageHeader));
    QVERIFY(!answer.contains("<script>"));
    QVERIFY(!answer.contains("<img src=x>"));
    // The title is escaped just like the fields in the body.
    QVERIFY(answer.contains("<title>USB Watchdog &lt;script&gt;alert(1)&lt;/script&gt;</title>"));
    const QRegularExpression expected =
        pagePattern(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;"), QStringLiteral("Selk"),
                    QStringLiteral("1.0&quot;&gt;&lt;img src=x&gt;&amp;"),
                    QStringLiteral("2024.03.09 07:05:03"), QStringLiteral("closed"),
                    QStringLiteral("open"), QStringLiteral("off"));
    QVERIFY2(expected.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

void TestStatusPage::deviceTextIsNotExpanded()
{
    // Board text that looks like placeholders is shown as it stands.
    host.state.serial = QStringLiteral("%WDG_VER%-%SYS_TIME%");
    // The text is shaped like placeholders, including an unclosed one and a doubled percent sign.
    // The pattern expects all of it back literally, because substitution runs only once over the
    // template.
    host.state.model = QStringLiteral("%SERIAL%%APP_UPTIME");
    host.state.version = QStringLiteral("%WDG_TEMP%%%WDG_CH1%");
    const QByteArray answer = exchange("GET / HTTP/1.1\r\n\r\n");
    QVERIFY2(answer.contains("<title>USB Watchdog %WDG_VER%-%SYS_TIME%</title>"),
             answer.constData());
    const QRegularExpression expected =
        pagePattern(host.state.serial, host.state.model, host.state.version,
                    QStringLiteral("2024.03.09 07:05:03"), QStringLiteral("closed"),
                    QStringLiteral("open"), QStringLiteral("off"));
    QVERIFY2(expected.match(QString::fromUtf8(answer)).hasMatch(), answer.constData());
}

void TestStatusPage::deviceTextCannotReorderThePage()
{
    // An override or isolate from the board would make the title and the
    // fields read differently from what the board said; it shows as U+FFFD.
    host.state.serial = QStringLiteral("SN-\u202e1000-NS");
    host.state.model = QStringLiteral("Selk\u2066");
    host.state.version = QStringLiteral("1.0\u202a\u2069");
    const QString answer = QString::fromUtf8(exchange("GET / HTTP/1.1\r\n\r\n"));
    const QString r(QChar::ReplacementCharacter);
    // The title is checked on its own, since its text comes from the serial as well.
    QVERIFY2(answer.contains("<title>USB Watchdog SN-" + r + "1000-NS</title>"),
             qPrintable(answer));
    const QRegularExpression expected = pagePattern(
        "SN-" + r + "1000-NS", "Selk" + r, "1.0" + r + r, QStringLiteral("2024.03.09 07:05:03"),
        QStringLiteral("closed"), QStringLiteral("open"), QStringLiteral("off"));
    QVERIFY2(expected.match(answer).hasMatch(), qPrintable(answer));
}

void TestStatusPage::jsonFollowsEachChange_data()
{
    // Each row changes one thing of the state (the time, or the status
    // report that the window took in) after a first answer.
    QTest::addColumn<QString>("field");
    // Empty for the row that changes the time. The other rows give the new report bytes.
    QTest::addColumn<QVector<int>>("report"); // the new status report, if any
    QTest::addColumn<QByteArray>("expected"); // compact form after the change
    // The CH1 and CH2 objects and the time suffix are shared by the rows that leave them alone.
    const QByteArray ch = "{\"ch1\":{\"state\":\"open\",\"value\":0},"
                          "\"ch2\":{\"state\":\"closed\",\"value\":1},";
    const QByteArray time = "\"time\":\"2024.03.09 07:05:03\"}";
    // Moving lastReply forward by three seconds must move the time in the JSON by three seconds
    // too.
    QTest::newRow("time") << "time" << QVector<int>()
                          << ch + "\"ch3\":{\"type\":\"temperature\",\"value\":23.5},"
                                  "\"time\":\"2024.03.09 07:05:06\"}";
    QTest::newRow("ch1") << "report" << QVector<int>{0x04, 1, 1, 3, 23, 0x88, 0x13}
                         << "{\"ch1\":{\"state\":\"closed\",\"value\":1},"
                            "\"ch2\":{\"state\":\"closed\",\"value\":1},"
                            "\"ch3\":{\"type\":\"temperature\",\"value\":23.5}," +
                                time;
    QTest::newRow("ch1 only") << "report" << QVector<int>{0x04, 0, 0xFF, 3, 23, 0x88, 0x13}
                              << "{\"ch1\":{\"state\":\"open\",\"value\":0},\"ch2\":{},"
                                 "\"ch3\":{}," +
                                     time;
    // As type 1, the same integer byte becomes an input value of 23, and the fraction bytes play
    // no part.
    QTest::newRow("ch3 type") << "report" << QVector<int>{0x04, 0, 1, 1, 23, 0x88, 0x13}
                              << ch + "\"ch3\":{\"type\":\"input\",\"value\":23}," + time;
    // With zero fraction bytes the value is the whole number 24, written without decimals.
    QTest::newRow("ch3 value") << "report" << QVector<int>{0x04, 0, 1, 3, 24, 0, 0}
                               << ch + "\"ch3\":{\"type\":\"temperature\",\"value\":24}," + time;
    QTest::newRow("ch3 below zero")
        << "report" << QVector<int>{0x04, 0, 1, 3, 0xFB, 0x88, 0x13}
        << ch + "\"ch3\":{\"type\":\"temperature\",\"value\":-4.5}," + time;
}

void TestStatusPage::jsonFollowsEachChange()
{
    // The document is not built anew for every request; it must still show
    // the state at the moment of each request.
    QFETCH(QString, field);
    QFETCH(QVector<int>, report);
    // The starting report, which gives the first answer that every row changes.
    host.state.channels = status({0x04, 0, 1, 3, 23, 0x88, 0x13});
    // Returns the body in compact form, but only when the declared Content-Length equals the
    // body's size. Otherwise it returns a marker that can never equal an expected document.
    const auto document = [this] {
        const QByteArray answer = exchange("GET /data HTTP/1.1\r\n\r\n");
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return answer.contains(length)
                   ? QJsonDocument::fromJson(body).toJson(QJsonDocument::Compact)
                   : QByteArray("<bad length>");
    };
    // Two answers before the change must agree. The third, taken after the change, must show the
    // change, so a document kept from the first request would fail.
    const QByteArray before = document();
    QCOMPARE(before, document());
    if (field == QLatin1String("time")) {
        host.state.lastReply = host.state.lastReply.addSecs(3);
    } else {
        // The same zero-filled 17-byte buffer that status() uses, filled from the row's values.
        unsigned char bytes[17] = {};
        for (int i = 0; i < report.size(); ++i)
            bytes[i] = quint8(report.at(i));
        host.state.channels = wdg::ChannelStatus::fromReport(bytes);
    }
    QTEST(document(), "expected");
}

void TestStatusPage::formPostOrigin_data()
{
    QTest::addColumn<QByteArray>("headers");
    // Whether the reset reaches the host and the page comes back. Otherwise the answer is an exact
    // 403.
    QTest::addColumn<bool>("acts");

    // The request's own origin here is http://varnak.test:8080 (a name the
    // server is reached by, so listed in "HTTP/Hosts").
    QSettings().setValue(QStringLiteral("HTTP/Hosts"), QStringLiteral("varnak.test"));
    const QByteArray host = "Host: varnak.test:8080\r\n";
    // A post without Origin and without fetch metadata is taken, with or without a Host header.
    QTest::newRow("no Origin (curl, scripts)") << host << true;
    QTest::newRow("no Origin, no Host") << QByteArray() << true;
    QTest::newRow("the page's own form")
        << host + "Origin: http://varnak.test:8080\r\nSec-Fetch-Site: same-origin\r\n"
        << true;
    // Host names are compared without regard to case, and an explicit :80 in the Origin equals a
    // Host with no port.
    QTest::newRow("own origin, host in other case") << host + "Origin: http://VARNAK.test:8080\r\n"
                                                    << true;
    QTest::newRow("default port written out")
        << QByteArray("Host: varnak.test\r\nOrigin: http://varnak.test:80\r\n") << true;
    QTest::newRow("IPv6 loopback")
        << QByteArray("Host: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n") << true;
    QTest::newRow("typed by the user") << host + "Sec-Fetch-Site: none\r\n" << true;
    // The port must match exactly. An Origin without a port fails against a Host that names 8080.
    QTest::newRow("other port") << host + "Origin: http://varnak.test:8081\r\n" << false;
    QTest::newRow("default port instead of own") << host + "Origin: http://varnak.test\r\n"
                                                 << false;
    QTest::newRow("other host") << host + "Origin: http://attacker.test:8080\r\n" << false;
    // A different scheme, the opaque "null" origin, an empty value and user info in the Origin are
    // all refused.
    QTest::newRow("https") << host + "Origin: https://varnak.test:8080\r\n" << false;
    QTest::newRow("opaque origin") << host + "Origin: null\r\n" << false;
    QTest::newRow("empty origin") << host + "Origin: \r\n" << false;
    QTest::newRow("user info") << host + "Origin: http://x@varnak.test:8080\r\n" << false;
    QTest::newRow("Origin without Host")
        << QByteArray("Origin: http://varnak.test:8080\r\n") << false;
    // Header names are matched without regard to case, so a lower-case origin header is read and
    // refused here.
    QTest::newRow("header names in lower case")
        << QByteArray("host: varnak.test:8080\r\norigin: http://attacker.test\r\n") << false;
    // Sec-Fetch-Site is allowed only as "none" or "same-origin". "same-site" is refused, and
    // "cross-site" is refused even when the Origin is the server's own.
    QTest::newRow("cross-site fetch metadata") << host + "Sec-Fetch-Site: cross-site\r\n" << false;
    QTest::newRow("same-site fetch metadata") << host + "sec-fetch-site: Same-Site\r\n" << false;
    QTest::newRow("own Origin but cross-site")
        << host + "Origin: http://varnak.test:8080\r\nSec-Fetch-Site: cross-site\r\n"
        << false;
}

void TestStatusPage::formPostOrigin()
{
    // init removes "HTTP/Hosts" before every row, so the name is stored again here, after init has
    // run.
    QSettings().setValue(QStringLiteral("HTTP/Hosts"), QStringLiteral("varnak.test"));
    QFETCH(QByteArray, headers);
    QFETCH(bool, acts);
    // Each refused row must log a warning that starts with this text.
    if (!acts)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Refusing a form post from")));
    const QByteArray answer = exchange("POST / HTTP/1.1\r\n" + headers +
                                       "Content-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: 7\r\n\r\nreset=1");
    if (acts) {
        QCOMPARE(host.calls, QStringList{"reset"});
        QVERIFY(answer.startsWith(kPageHeader));
    } else {
        QVERIFY(host.calls.isEmpty());
        QCOMPARE(answer, QByteArray("HTTP/1.1 403 Forbidden\r\n\r\n"));
    }
    // The server must close the connection in both cases.
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 5000);
}

void TestStatusPage::diagnosticsQuoteLittle_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("warning");
    // 60000 bytes, far more than the 200 bytes a log line may quote.
    const QByteArray big(60000, 'a');
    // Each row expects a warning only where the request itself is refused or unknown. The long
    // header and the long form body log just debug lines.
    QTest::newRow("long target") << "GET /" + big + " HTTP/1.1\r\n\r\n"
                                 << QStringLiteral("Unknown 'GET' url");
    QTest::newRow("long header") << "GET / HTTP/1.1\r\nX-Filler: " + big + "\r\n\r\n" << QString();
    QTest::newRow("long form body")
        << "POST / HTTP/1.1\r\nContent-Length: 60009\r\n\r\nping=1&x=" + big << QString();
    QTest::newRow("long origin") << "POST / HTTP/1.1\r\nOrigin: http://" + big +
                                        "\r\nContent-Length: 7\r\n\r\nreset=1"
                                 << QStringLiteral("Refusing a form post from");
    // Control bytes are written escaped, so each quoted byte may take up to four characters.
    QTest::newRow("bytes escaped in the line")
        << "GET /" + QByteArray(20000, '\x01') + " HTTP/1.1\r\n\r\n"
        << QString();
}

void TestStatusPage::diagnosticsQuoteLittle()
{
    // With every debug line on, a request of 60 KB makes a few lines that
    // quote at most 200 bytes each and count the rest.
    QFETCH(QByteArray, request);
    QFETCH(QString, warning);
    // With the debug category switched on, every debug line of the router is produced and
    // collected in log.
    QLoggingCategory::setFilterRules(QStringLiteral("varnak.http.debug=true"));
    varnak::test::MessageLog log;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + warning));
    const QByteArray answer = exchange(request);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!answer.startsWith('<'));

    int total = 0;
    for (const QString &line : log.lines) {
        // The bound is 200 quoted bytes at four characters each, plus 100 characters for the rest
        // of the line, so 900 characters at most.
        QVERIFY2(line.size() <= 200 * 4 + 100, qPrintable(line.left(300)));
        total += line.size();
    }
    // All the lines together stay under 6000 characters, whatever the size of the request.
    QVERIFY2(total < 6000, qPrintable(log.lines.join(QLatin1Char('\n')).left(8000)));
    // At least one line must say how many bytes or characters it left out.
    const QRegularExpression counted(QStringLiteral("\\(and \\d+ more (bytes|characters)\\)"));
    QVERIFY(std::any_of(log.lines.cbegin(), log.lines.cend(),
                        [&](const QString &line) { return line.contains(counted); }));
}

// With "HTTP/Password" set, a form action needs HTTP Basic authentication
// with that password; without it the board is not reached and the answer is
// the challenge that makes a browser ask.
void TestStatusPage::formPostPassword_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("headers");
    // An empty value means the action runs and the page comes back. Otherwise the answer must
    // equal it exactly.
    QTest::addColumn<QByteArray>("answer"); // empty: the page after the action
    QTest::addColumn<QString>("warning");

    // The stored setting holds what the password module makes from the password, not the password
    // itself.
    const QString hash = varnak::http::password::make(QStringLiteral("s3cret"));
    const QByteArray host = "Host: 127.0.0.1:34242\r\n";
    QTest::newRow("none set") << QString() << host << QByteArray() << QString();
    // With no password stored, credentials are ignored, even wrong ones.
    QTest::newRow("none set, credentials ignored")
        << QString() << host + basicAuth("admin:wrong") << QByteArray() << QString();
    QTest::newRow("right") << hash << host + basicAuth("admin:s3cret") << QByteArray() << QString();
    // Only the password is checked, so an empty user name passes.
    QTest::newRow("right, any user name")
        << hash << host + basicAuth(":s3cret") << QByteArray() << QString();
    QTest::newRow("right, the page's own form")
        << hash
        << host + basicAuth("admin:s3cret") +
               "Origin: http://127.0.0.1:34242\r\nSec-Fetch-Site: same-origin\r\n"
        << QByteArray() << QString();
    // A wrong password gets the challenge, and the warning counts the failures in a row.
    QTest::newRow("wrong") << hash << host + basicAuth("admin:s3cre") << k401
                           << "Refusing a form post from 127.0.0.1 with a wrong password (1 in a "
                              "row)";
    QTest::newRow("missing") << hash << host << k401
                             << "Refusing a form post from 127.0.0.1 without a password";
    // A Basic value that does not decode to user and password, or another scheme, counts as a
    // wrong password, not as a missing one.
    QTest::newRow("malformed header")
        << hash << host + "Authorization: Basic s3cret\r\n"
        << k401 << "Refusing a form post from 127.0.0.1 with a wrong password (1 in a row)";
    QTest::newRow("other scheme") << hash << host + "Authorization: Bearer s3cret\r\n"
                                  << k401
                                  << "Refusing a form post from 127.0.0.1 with a wrong password "
                                     "(1 in a row)";
    // The Authorization header name is matched without regard to case.
    QTest::newRow("header name in lower case")
        << hash << host + "authorization: Basic " + QByteArray("a:s3cret").toBase64() + "\r\n"
        << QByteArray() << QString();
    // A stored value that is not a hash is never compared as plain text. Every post is refused
    // with the challenge and a warning that points to the settings.
    QTest::newRow("stored value is the password itself")
        << QStringLiteral("s3cret") << host + basicAuth("admin:s3cret") << k401
        << "Refusing a form post from 127.0.0.1: HTTP/Password holds no usable password hash; "
           "set the password again in the web server settings";
    // The right password does not override the origin rule or the host-name rule: both of these
    // rows are answered 403.
    QTest::newRow("right, from another site")
        << hash << host + basicAuth("admin:s3cret") + "Origin: http://attacker.example\r\n"
        << k403 << "Refusing a form post from another site";
    QTest::newRow("right, under a rebinding name")
        << hash
        << "Host: attacker.example:34242\r\nOrigin: http://attacker.example:34242\r\n" +
               basicAuth("admin:s3cret")
        << k403 << "Refusing a form post for the host name";
}

void TestStatusPage::formPostPassword()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, answer);
    QFETCH(QString, warning);
    // init has cleared the setting, so it is set only for the rows that name a stored value.
    if (!stored.isEmpty())
        QSettings().setValue(QStringLiteral("HTTP/Password"), stored);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') +
                                                              QRegularExpression::escape(warning)));
    const QByteArray got = exchange(resetPost(headers));
    if (answer.isEmpty()) {
        QCOMPARE(host.calls, QStringList{"reset"});
        QVERIFY2(got.startsWith(kPageHeader), got.constData());
    } else {
        QVERIFY(host.calls.isEmpty());
        QCOMPARE(got, answer);
    }
    // The challenge's Content-Length is its body's.
    QCOMPARE(k401.size() - k401.indexOf("\r\n\r\n") - 4, 50);
}

// Five wrong passwords in a row, and the peer waits (1 s after the fifth):
// meanwhile every post of it is answered at once with 429, unchecked, even
// with the right password; other peers are not held back.
void TestStatusPage::fiveFailuresThenWait()
{
    QSettings().setValue(QStringLiteral("HTTP/Password"),
                         varnak::http::password::make(QStringLiteral("s3cret")));
    // Both posts come from the default peer of exchange, so their failures count against the same
    // client.
    const QByteArray wrong = resetPost(basicAuth("admin:guess"));
    const QByteArray right = resetPost(basicAuth("admin:s3cret"));
    varnak::test::MessageLog log;
    // The first four wrong passwords each get the challenge and a warning with the running count.
    for (int i = 1; i <= 4; ++i) {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                QStringLiteral(
                    "Refusing a form post from 127.0.0.1 with a wrong password (%1 in a row)")
                    .arg(i)));
        QCOMPARE(exchange(wrong), k401);
    }
    // The fifth failure adds the notice of the one-second wait to the warning.
    QTest::ignoreMessage(QtWarningMsg,
                         "Refusing a form post from 127.0.0.1 with a wrong password (5 in a row); "
                         "its next password is checked in 1 s");
    QCOMPARE(exchange(wrong), k401);

    QTest::ignoreMessage(
        QtWarningMsg,
        "Refusing form posts from 127.0.0.1 unchecked for 1 s after too many wrong passwords");
    // Retry-After and the message both say one second, and the Content-Length of 44 is the byte
    // count of the body line, newline included.
    const QByteArray waitAnswer = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Length: 44\r\n\r\n"
                                  "Too many wrong passwords: try again in 1 s.\n";
    // During the wait even the right password is refused without being checked, and the host is
    // not reached.
    QCOMPARE(exchange(right), waitAnswer);
    // Only the first refusal of the wait is written.
    QCOMPARE(exchange(right), waitAnswer);
    QCOMPARE(log.count(QStringLiteral("Refusing form posts from")), 1);
    QVERIFY(host.calls.isEmpty());

    // Another peer is not held back.
    {
        // A client from a second loopback address gets its right password checked as usual, and
        // its reset runs.
        Peer other(server->serverPort(), QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(other.waitConnected());
        other.send(right);
        QVERIFY(other.waitClosed());
        QVERIFY(other.received.startsWith(kPageHeader));
        QCOMPARE(host.calls, QStringList{"reset"});
    }

    // Once the wait is over the right password is taken again.
    host.calls.clear();
    QElapsedTimer waited;
    waited.start();
    // Retries every 50 ms, for up to ten seconds, until the page comes back. Refusals during the
    // wait log nothing more.
    while (!exchange(right).startsWith(kPageHeader) && waited.elapsed() < 10000)
        QTest::qWait(50);
    QCOMPARE(host.calls, QStringList{"reset"});
    // ... and it cleared the count: four wrong ones are free again.
    host.calls.clear();
    // After the accepted post, four wrong passwords get plain challenges again, without a wait
    // notice.
    for (int i = 1; i <= 4; ++i) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
        QCOMPARE(exchange(wrong), k401);
    }
    QVERIFY(host.calls.isEmpty());
}

// Reading needs no password, also for a peer that is waiting.
void TestStatusPage::readingStaysOpen()
{
    QSettings().setValue(QStringLiteral("HTTP/Password"),
                         varnak::http::password::make(QStringLiteral("s3cret")));
    // One expected warning for each of the five wrong posts, the fifth included, since its text
    // also contains "wrong password".
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wrong password")));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(exchange(resetPost(basicAuth("u:guess"))), k401);
    // Every read-only target, the metrics included, answers 200 while this client is waiting, and
    // none of them reaches the host.
    for (const char *target : {"/", "/data", "/metrics", "/logo", "/favicon.png"}) {
        const QByteArray answer =
            exchange(QByteArray("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), target);
    }
    QVERIFY(host.calls.isEmpty());
}

// The Host a post names must be this computer: an IP literal, localhost, its
// host name, or a name listed in "HTTP/Hosts" (a list, or names in one text).
void TestStatusPage::formPostHostName_data()
{
    QTest::addColumn<QVariant>("hosts");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("acts");

    // The three ways the setting can look: absent, a string list, or one text with the names
    // separated by spaces.
    const QVariant none;
    const QVariant list(QStringList{"watchdog.example", "rack7.example"});
    const QVariant text(QStringLiteral("watchdog.example rack7.example"));
    QTest::newRow("IP literal") << none << QByteArray("127.0.0.1:34242") << true;
    QTest::newRow("localhost") << none << QByteArray("localhost:34242") << true;
    // With no list stored, a name that is neither an IP literal nor localhost is refused.
    QTest::newRow("rebinding name") << none << QByteArray("attacker.example:34242") << false;
    QTest::newRow("name not listed") << list << QByteArray("attacker.example:34242") << false;
    QTest::newRow("listed") << list << QByteArray("rack7.example:34242") << true;
    QTest::newRow("listed in one text") << text << QByteArray("rack7.example:34242") << true;
    // A single name stored as plain text works too, here without a port in the Host.
    QTest::newRow("listed alone") << QVariant(QStringLiteral("watchdog.example"))
                                  << QByteArray("watchdog.example") << true;
}

void TestStatusPage::formPostHostName()
{
    QFETCH(QVariant, hosts);
    QFETCH(QByteArray, name);
    QFETCH(bool, acts);
    // An invalid QVariant leaves the setting as init removed it.
    if (hosts.isValid())
        QSettings().setValue(QStringLiteral("HTTP/Hosts"), hosts);
    // The refusal warning must quote the name exactly as the Host gave it.
    if (!acts)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^Refusing a form post for the host name \"") +
                               QRegularExpression::escape(QString::fromLatin1(name))));
    // The Origin repeats the Host, so only the host-name rule decides the outcome.
    const QByteArray answer =
        exchange(resetPost("Host: " + name + "\r\nOrigin: http://" + name + "\r\n"));
    if (acts) {
        QCOMPARE(host.calls, QStringList{"reset"});
    } else {
        QVERIFY(host.calls.isEmpty());
        QCOMPARE(answer, k403);
    }
}

// The reset record learns who posted an action: the client's address and
// the user name it gave (printable), whether a password is set or not.
void TestStatusPage::webActionNamesItsClient_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("user");
    // An absent Authorization header gives an empty user name, with or without a password stored.
    QTest::newRow("reset, no authorization")
        << QByteArray("reset=1") << QByteArray() << QString() << QString();
    QTest::newRow("reset, a user name")
        << QByteArray("reset=1") << basicAuth("admin:pw") << QString() << QStringLiteral("admin");
    QTest::newRow("hard reset, with the password")
        << QByteArray("hreset=1") << basicAuth("ops:s3cret") << QStringLiteral("s3cret")
        << QStringLiteral("ops");
    // The line break in the user name reaches the record as U+FFFD, so the record gets only
    // printable text.
    QTest::newRow("a user name with a line break")
        << QByteArray("reset=1") << basicAuth("ad\nmin:pw") << QString()
        << QStringLiteral("ad\uFFFDmin");
}

void TestStatusPage::webActionNamesItsClient()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, headers);
    QFETCH(QString, password);
    QFETCH(QString, user);
    // A password is stored only for the row that needs it, and that row authenticates with it.
    if (!password.isEmpty())
        QSettings().setValue(QStringLiteral("HTTP/Password"),
                             varnak::http::password::make(password));
    // The answer is not checked. What matters is the requester the host recorded.
    exchange("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
             "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Exactly one action reached the host, marked as coming from the web, with the loopback
    // address and the user name.
    QCOMPARE(host.requesters.size(), 1);
    QCOMPARE(host.requesters.first().source, resets::Source::Web);
    QCOMPARE(host.requesters.first().address, QStringLiteral("127.0.0.1"));
    QCOMPARE(host.requesters.first().user, user);
}

// The page has a row for the last reset of the computer the record knows,
// its text escaped; none while it knows none.
void TestStatusPage::lastResetRow()
{
    // Before any reset is known, the page has no reset row.
    QVERIFY(!exchange("GET / HTTP/1.1\r\n\r\n").contains("Last reset:"));
    resets::Entry found;
    found.action = resets::Action::Found;
    // Only "about" appears on the page, in local time. The "at" field is set but not shown.
    found.at = QDateTime(QDate(2026, 12, 15), QTime(12, 2), Qt::UTC);
    found.about = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    found.serial = QStringLiteral("WDG-1");
    found.source = resets::Source::Web;
    // The cause holds markup so that the row's escaping can be checked.
    found.cause = QStringLiteral("reset command from the web client 192.0.2.7 (user <b>)");
    host.history.lastReset = found;
    const QByteArray page = exchange("GET / HTTP/1.1\r\n\r\n");
    // The expected time is converted to local time in the same format the row uses, so the test
    // passes in any time zone.
    const QString about = found.about.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The row's text is checked whole: the watchdog's serial, the approximate time and the cause
    // with its angle brackets escaped.
    QVERIFY2(page.contains(("<tr><td>Last reset:</td><td>The computer was reset by watchdog WDG-1 "
                            "at about " +
                            about +
                            ": reset command from the web client 192.0.2.7 (user &lt;b&gt;)"
                            "</td></tr>")
                               .toUtf8()),
             page.constData());
}

VARNAK_TEST_MAIN(TestStatusPage)
#include "tst_statuspage.moc"
