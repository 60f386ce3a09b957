// Update check: feed reading and version order as a table; checks against a
// local HTTP server serving appcast files (newer, same, older, malformed,
// oversized, silent, unreachable, refused by their headers) with the dialogs
// they lead to; the parse off the GUI thread; the menu entry during a check.
#include "desktop/appcastupdater.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

namespace
{

QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>varnak</title><link>https://example.org/channel</link>" +
           items + "</channel></rss>";
}

QByteArray item(const QByteArray &version, const QByteArray &os = QByteArray(),
                const QByteArray &link = "https://example.org/varnak/")
{
    QByteArray osAttr = os.isEmpty() ? QByteArray() : " sparkle:os=\"" + os + "\"";
    return "<item><title>Version " + version + "</title><link>" + link + version +
           "</link><enclosure url=\"https://example.org/varnak-" + version +
           ".exe\" sparkle:version=\"" + version + "\"" + osAttr +
           " length=\"1\" type=\"application/octet-stream\"/></item>";
}

// An element carrying `count` distinct attributes, namespace declarations
// first.
QByteArray element(int count, int namespaces = 0)
{
    QByteArray e = "<x";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        e += i < namespaces ? " xmlns:n" + n + "=\"urn:" + n + "\"" : " a" + n + "=\"" + n + "\"";
    }
    return e + "/>";
}

// The gzip form (RFC 1952) of `data`, stored in deflate blocks that pack
// nothing: the framing is all a reader needs to see an encoded answer.
QByteArray gzip(const QByteArray &data)
{
    // The fixed ten-byte gzip header; the loop below appends stored deflate blocks of at most
    // 0xffff bytes each. For 70000 bytes: a block of 65535 with the final flag 0 (0 + 65535 <
    // 70000), then 4465 with the flag 1.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // The `at == 0` test makes empty data still get one empty final block (65535 >= 0), so the
    // answer is well formed gzip even for an empty feed.
    for (int at = 0; at == 0 || at < data.size(); at += 0xffff) {
        const QByteArray block = data.mid(at, 0xffff);
        const quint16 n = quint16(block.size());
        // Each stored block starts with one header byte: 1 marks the last block, 0 a block that
        // more follow.
        out += char(at + 0xffff >= data.size() ? 1 : 0);
        out += char(n & 0xff);
        out += char(n >> 8);
        // LEN is followed by its one's complement, low byte first, which a reader checks against
        // LEN.
        out += char(~n & 0xff);
        out += char((~n >> 8) & 0xff);
        out += block;
    }
    // CRC-32 of the uncompressed data, computed bit by bit without a table, then inverted below as
    // gzip requires.
    quint32 crc = 0xffffffff;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    // Trailer: the CRC and then the uncompressed size, each as four bytes low byte first.
    for (const quint32 v : {crc, quint32(data.size())})
        for (int k = 0; k < 4; ++k)
            out += char((v >> (8 * k)) & 0xff);
    return out;
}

// Serves feeds by path; "/silent" never answers; a path in `raw` gets those
// bytes as the whole answer (status line and headers included) and the
// connection stays open. Every request's head is kept.
class FeedServer : public QTcpServer
{
public:
    // Path to feed body for ordinary answers; a path missing from both tables gets a 404 with an
    // empty body.
    QHash<QByteArray, QByteArray> bodies;
    // Path to complete raw answer; these connections are left open and land in `held`.
    QHash<QByteArray, QByteArray> raw;
    // Sockets left open after a "/silent" or raw answer; tests clear it and watch these peers
    // close.
    QList<QTcpSocket *> held;
    // Each complete request head in arrival order, so tests can count requests and read their
    // headers.
    QList<QByteArray> requests;

    FeedServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this]() {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *s = nextPendingConnection()) {
                // One buffer per socket collects the head across readyRead calls; it lives on the
                // heap because the lambda outlives this loop.
                auto *request = new QByteArray;
                // Frees the buffer when the socket goes away; no context object is given, so the
                // lambda runs at the socket's destruction.
                connect(s, &QObject::destroyed, [request]() { delete request; });
                // The socket as context drops this handler together with the socket.
                connect(s, &QTcpSocket::readyRead, s, [this, s, request]() {
                    *request += s->readAll();
                    // Waits for the blank line that ends the head; until then the bytes stay in
                    // the buffer.
                    if (!request->contains("\r\n\r\n"))
                        return;
                    requests << *request;
                    // The path is the second space-separated token of the request line, e.g.
                    // "/same" from "GET /same HTTP/1.1"; a line with no space gives an empty path.
                    const QByteArray path = request->split(' ').value(1);
                    // Emptied so a later request on the same connection starts with a fresh head.
                    request->clear();
                    // "/silent" is not in `raw`, so raw.value gives an empty array and nothing at
                    // all is written, yet the socket is held open like the raw ones.
                    if (path == "/silent" || raw.contains(path)) {
                        s->write(raw.value(path));
                        held << s;
                        return;
                    }
                    const QByteArray body = bodies.value(path);
                    // Known paths answer 200 with Content-Length set; unknown ones 404 with length
                    // 0.
                    const QByteArray status = bodies.contains(path) ? "200 OK" : "404 Not Found";
                    s->write("HTTP/1.1 " + status +
                             "\r\nContent-Type: application/xml\r\n"
                             "Content-Length: " +
                             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             body);
                    // Closes after the answer is written; the body length and "Connection: close"
                    // tell the client where the answer ends.
                    s->disconnectFromHost();
                });
            }
        });
        // Binds an ephemeral port on the loopback address; initTestCase fails the whole run if
        // this did not succeed.
        listen(QHostAddress::LocalHost);
    }
    QUrl url(const char *path) const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path)));
    }
};

QMessageBox *openBox()
{
    // The first visible message box among the top-level widgets; hidden boxes left from earlier
    // tests are skipped.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

void closeBoxes()
{
    // Repeats until no visible box is left, so stacked boxes all get closed.
    while (QMessageBox *box = openBox()) {
        box->close();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Lets QVariant, QFETCH and QSignalSpy carry the outcome enum.
Q_DECLARE_METATYPE(AppcastUpdater::Outcome)

class TestAppcastUpdater : public QObject
{
    Q_OBJECT

    FeedServer server;
    // URLs handed to the desktop services during a test, captured instead of opening a browser.
    QList<QUrl> opened;

public slots:
    // A slot because QDesktopServices calls the handler by its method name.
    void openUrl(const QUrl &url) { opened << url; }

private slots:
    void initTestCase()
    {
        // Every test talks to this server, so nothing can run if it failed to bind.
        QVERIFY(server.isListening());
        // Spies read the outcome in any order of the tests.
        qRegisterMetaType<AppcastUpdater::Outcome>();
        // Routes both schemes to openUrl, so a "Yes" in a box only records the link.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        // Items out of order with 3.10.0 the newest, so a plain string comparison would pick the
        // wrong one.
        server.bodies["/newer"] = feed(item("3.2.0") + item("3.10.0") + item("3.4.1"));
        server.bodies["/same"] = feed(item("3.3.0"));
        server.bodies["/older"] = feed(item("3.2.9"));
        server.bodies["/malformed"] = "<rss><channel><item>";
        // Two MiB of whitespace push the feed past the 1 MiB limit, so the 9.0.0 item must never
        // be read.
        server.bodies["/huge"] = feed(QByteArray(2 * 1024 * 1024, ' ') + item("9.0.0"));
        // The pre-release item comes first; only 3.4.1 may be offered.
        server.bodies["/prerelease"] = feed(item("3.6.0b1") + item("3.4.1"));
        // A feed that takes the XML reader a while within every bound: each
        // prefixed attribute is looked up through 256 namespace declarations.
        QByteArray scopes;
        // Four nested <y> scopes with 64 declarations each: 256 in scope, and each element stays
        // at the 64-attribute limit.
        for (int d = 0; d < 4; ++d) {
            scopes += "<y";
            for (int i = 0; i < 64; ++i)
                scopes += " xmlns:s" + QByteArray::number(d) + "p" + QByteArray::number(i) +
                          "=\"urn:" + QByteArray::number(i) + "\"";
            scopes += ">";
        }
        QByteArray leaf = "<z";
        // Every prefix is bound in the outermost scope, so each lookup passes the three inner
        // scopes first.
        for (int i = 0; i < 64; ++i)
            leaf += " s0p" + QByteArray::number(i) + ":v=\"\"";
        leaf += "/>";
        // 1300 leaves plus 4 scopes plus the 8 feed elements make 1312 elements, well under 8192,
        // so the feed is slow to read but valid and offers 3.4.0.
        server.bodies["/slow"] =
            feed(item("3.4.0") + scopes + leaf.repeated(1300) + QByteArray("</y>").repeated(4));
        // A head shared by the raw answers; each adds its own length and encoding lines and the
        // closing blank line.
        const QByteArray announced = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n";
        // Announces 104857600 bytes (100 MiB) and sends no body; only the headers can end the
        // check in time.
        server.raw["/announced"] = announced + "Content-Length: 104857600\r\n\r\n";
        // A complete gzip answer offering 9.0.0; the check must still fail because the request
        // asked for no gzip.
        const QByteArray packed = gzip(feed(item("9.0.0")));
        server.raw["/gzip"] = announced + "Content-Encoding: gzip\r\nContent-Length: " +
                              QByteArray::number(packed.size()) + "\r\n\r\n" + packed;
        // Announces a gzip body of 1000 bytes and sends none of it.
        server.raw["/gzip-held"] =
            announced + "Content-Encoding: gzip\r\nContent-Length: 1000\r\n\r\n";
    }
    void init()
    {
        // Each test starts with no recorded URLs and empty settings, so Update/LastCheck seen
        // later comes from that test alone.
        opened.clear();
        QSettings().clear();
    }
    // Closes the boxes a test left open, so openBox in the next test only finds its own.
    void cleanup() { closeBoxes(); }

    void defaults()
    {
        // The default feed URL is fixed and takes no part of the constructor arguments.
        QCOMPARE(AppcastUpdater::defaultUrl(),
                 QStringLiteral("https://tolsen.example/software/varnak/updates/win/appcast.xml"));
        AppcastUpdater u(QStringLiteral("tolsen.example"), QStringLiteral("varnak"),
                         QStringLiteral("3.3.0"), QUrl(AppcastUpdater::defaultUrl()));
        QVERIFY(u.automaticChecks());
        // 86400 seconds is one day between automatic checks.
        QCOMPARE(u.checkInterval(), 86400);
        QCOMPARE(u.feedUrl(), QUrl(AppcastUpdater::defaultUrl()));
    }

    void evaluate_data()
    {
        // The feed bytes, the expected outcome, the version reported and the link offered; the
        // link is empty whenever none is offered.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AppcastUpdater::Outcome>("outcome");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        const auto Up = AppcastUpdater::UpToDate;
        const auto New = AppcastUpdater::NewerVersion;
        const auto Bad = AppcastUpdater::Failed;
        QTest::newRow("newer") << feed(item("3.4.0")) << New << "3.4.0"
                               << "https://example.org/varnak/3.4.0";
        // Equal to the installed 3.3.0 counts as up to date, and then no link is reported even
        // though the item has one.
        QTest::newRow("same") << feed(item("3.3.0")) << Up << "3.3.0"
                              << "";
        // An older version is still reported as the newest found, with no link.
        QTest::newRow("older") << feed(item("3.2.9")) << Up << "3.2.9"
                               << "";
        // Parts compare as numbers: 10 > 3 in the second part makes 3.10.0 newer.
        QTest::newRow("3.10.0 is newer than 3.3.0") << feed(item("3.10.0")) << New << "3.10.0"
                                                    << "https://example.org/varnak/3.10.0";
        // A missing third part counts as zero, so 3.3 ties with 3.3.0.
        QTest::newRow("3.3 equals 3.3.0") << feed(item("3.3")) << Up << "3.3"
                                          << "";
        QTest::newRow("3.3.0.1 is newer") << feed(item("3.3.0.1")) << New << "3.3.0.1"
                                          << "https://example.org/varnak/3.3.0.1";
        // The highest of all items is chosen, not the first or the last.
        QTest::newRow("newest is not the first item")
            << feed(item("3.1.0") + item("3.5.0") + item("3.4.0")) << New << "3.5.0"
            << "https://example.org/varnak/3.5.0";
        // Items marked for windows and macos are passed over, while linux ones and items without a
        // platform count.
        QTest::newRow("other platforms skipped")
            << feed(item("9.0.0", "windows") + item("8.0.0", "macos") + item("3.3.0", "linux"))
            << Up << "3.3.0"
            << "";
        QTest::newRow("linux item") << feed(item("3.9.0", "linux")) << New << "3.9.0"
                                    << "https://example.org/varnak/3.9.0";
        // A feed with nothing for this platform is up to date with an empty version, not a
        // failure.
        QTest::newRow("only other platforms") << feed(item("9.0.0", "windows")) << Up << ""
                                              << "";
        QTest::newRow("no items") << feed("") << Up << ""
                                  << "";
        // The version may also come as a child element, and the link then comes from the item's
        // <link>.
        QTest::newRow("version as element")
            << feed("<item><sparkle:version>3.6.0</sparkle:version><link>https://example.org/x</"
                    "link></item>")
            << New << "3.6.0"
            << "https://example.org/x";
        // With no version, the short version string is used; an item without a link still gives
        // NewerVersion, with an empty link.
        QTest::newRow("short version only")
            << feed("<item><sparkle:shortVersionString>3.7</sparkle:shortVersionString></item>")
            << New << "3.7"
            << "";
        // Only https links are offered; the newer version is still reported.
        QTest::newRow("http link not offered")
            << feed(item("4.0.0", "", "http://example.org/")) << New << "4.0.0"
            << "";
        QTest::newRow("javascript link not offered")
            << feed(item("4.0.0", "", "javascript:alert(1)//")) << New << "4.0.0"
            << "";
        // In the failing rows the version is not compared (see evaluate), but the link must be
        // empty.
        QTest::newRow("malformed") << QByteArray("<rss><channel><item>") << Bad << ""
                                   << "";
        QTest::newRow("not a feed") << QByteArray("<html><body>hello</body></html>") << Bad << ""
                                    << "";
        QTest::newRow("empty") << QByteArray() << Bad << ""
                               << "";
        // A feed whose only item has an unreadable version fails; with a readable item next to it,
        // it is skipped instead (see below).
        QTest::newRow("bad version") << feed(item("3.x")) << Bad << ""
                                     << "";
        QTest::newRow("no version") << feed("<item><title>x</title></item>") << Bad << ""
                                    << "";
        // An eleven-digit part is refused rather than compared.
        QTest::newRow("overlong version number") << feed(item("3.99999999999")) << Bad << ""
                                                 << "";
        QTest::newRow("negative version") << feed(item("-1.0")) << Bad << ""
                                          << "";
        // A document type declaring entities makes the feed fail, even though these expand to only
        // 800 characters.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
                          "\"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                          "<rss><channel><item><title>&c;</title></item></channel></rss>")
            << Bad << ""
            << "";
        // An external entity is refused the same way; the feed fails without reading it.
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]>"
                          "<rss><channel><item><title>&x;</title></item></channel></rss>")
            << Bad << ""
            << "";
        // Versions with letters, like 3.6.0b1 and 4.0.0rc2, are skipped; 3.5.0 is the highest of
        // the rest.
        QTest::newRow("pre-release skipped, the others count")
            << feed(item("3.6.0b1") + item("3.4.0") + item("3.5.0") + item("4.0.0rc2")) << New
            << "3.5.0"
            << "https://example.org/varnak/3.5.0";
        // The skipped pre-release does not make the feed fail: 3.2.0 is read and is older.
        QTest::newRow("pre-release skipped, the rest older")
            << feed(item("3.2.0") + item("3.6.0b1")) << Up << "3.2.0"
            << "";
        // The unreadable short version "beta" is skipped while the readable 3.4.0 decides.
        QTest::newRow("unreadable version skipped, short version read")
            << feed("<item><sparkle:shortVersionString>beta</sparkle:shortVersionString></item>" +
                    item("3.4.0"))
            << New << "3.4.0"
            << "https://example.org/varnak/3.4.0";
        // Unreadable items of another platform are filtered out before their version is read, so
        // the feed is up to date and does not fail.
        QTest::newRow("unreadable item of another platform ignored")
            << feed(item("3.6.0b1", "windows")) << Up << ""
            << "";
        // A real appcast has a handful of attributes on an element and a few
        // elements per release: 64 attributes and 8192 elements pass.
        QTest::newRow("64 attributes on an element")
            << feed(element(64) + item("3.4.0")) << New << "3.4.0"
            << "https://example.org/varnak/3.4.0";
        // 65 plain attributes on one element are one over the limit, and the whole feed fails.
        QTest::newRow("65 attributes on an element")
            << feed(element(65) + item("3.4.0")) << Bad << ""
            << "";
        // 40 declarations plus 25 attributes make 65, so declarations are counted with the
        // attributes.
        QTest::newRow("namespace declarations count as attributes")
            << feed(element(65, 40) + item("3.4.0")) << Bad << ""
            << "";
        // Far over the limit the feed fails the same way.
        QTest::newRow("5000 attributes on an element")
            << feed(element(5000) + item("3.4.0")) << Bad << ""
            << "";
        // One hundred '=' signs each in a comment, CDATA, text, a URL query and a processing
        // instruction; none of them counts as an attribute, so 3.4.0 is read.
        QTest::newRow("'=' in values, text, comments and CDATA are no attributes")
            << feed("<!-- " + QByteArray("a=1 ").repeated(100) + "--><description><![CDATA[" +
                    QByteArray("x=\"1\" ").repeated(100) + "]]>" +
                    QByteArray("k=v ").repeated(100) + "</description>" +
                    item("3.4.0").replace("url=\"https://example.org/",
                                          "url=\"https://example.org/?" +
                                              QByteArray("q=1&amp;").repeated(100)) +
                    "<?pi " + QByteArray("a=b ").repeated(100) + "?>")
            << New << "3.4.0"
            << "https://example.org/varnak/3.4.0";
        // rss, channel, its title and link, the item with title, link and
        // enclosure: 8 elements besides the padding.
        QTest::newRow("8192 elements")
            << feed(item("3.4.0") + QByteArray("<p/>").repeated(8184)) << New << "3.4.0"
            << "https://example.org/varnak/3.4.0";
        // 8185 padding elements plus the 8 feed elements make 8193, one over the limit.
        QTest::newRow("8193 elements")
            << feed(item("3.4.0") + QByteArray("<p/>").repeated(8185)) << Bad << ""
            << "";
        // 5000 nested elements fail the feed, though the element count stays under 8192.
        QTest::newRow("deeply nested") << feed("<item>" + QByteArray("<a>").repeated(5000) +
                                               QByteArray("</a>").repeated(5000) + "</item>")
                                       << Bad << ""
                                       << "";
    }
    void evaluate()
    {
        QFETCH(QByteArray, body);
        QFETCH(AppcastUpdater::Outcome, outcome);
        QFETCH(QString, version);
        QFETCH(QString, link);
        // Evaluated as a static call with 3.3.0 as the installed version; no network or dialog is
        // involved.
        const AppcastUpdater::Result r = AppcastUpdater::evaluate(body, QStringLiteral("3.3.0"));
        QCOMPARE(r.outcome, outcome);
        // A failed result may carry any version, so only the others compare it.
        if (outcome != AppcastUpdater::Failed)
            QCOMPARE(r.version, version);
        // Compared in every row: a failed result and an up-to-date one must both carry an empty
        // link.
        QCOMPARE(r.link.toString(), link);
    }

    // An interactive check tells every outcome in a box.
    void interactive_data()
    {
        // Path on the local server, expected outcome and the exact text of the box.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<AppcastUpdater::Outcome>("outcome");
        QTest::addColumn<QString>("text");
        // The box names 3.10.0, the highest of the three items in "/newer", next to the installed
        // version.
        QTest::newRow("newer")
            << QByteArray("/newer") << AppcastUpdater::NewerVersion
            << "A newer version of varnak is available: 3.10.0 (you have 3.3.0).\n"
               "Open its page in the browser?";
        QTest::newRow("same") << QByteArray("/same") << AppcastUpdater::UpToDate
                              << "You are using the latest version of varnak (3.3.0).";
        QTest::newRow("older") << QByteArray("/older") << AppcastUpdater::UpToDate
                               << "You are using the latest version of varnak (3.3.0).";
        QTest::newRow("malformed") << QByteArray("/malformed") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
        QTest::newRow("pre-release skipped")
            << QByteArray("/prerelease") << AppcastUpdater::NewerVersion
            << "A newer version of varnak is available: 3.4.1 (you have 3.3.0).\n"
               "Open its page in the browser?";
        // An HTTP 404 fails like a malformed feed and shows the same text.
        QTest::newRow("not found") << QByteArray("/nothing-here") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
        // The oversized body fails with the same text as a malformed one.
        QTest::newRow("oversized") << QByteArray("/huge") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
        // The server never answers, so only the timeout set in interactive ends this row.
        QTest::newRow("no answer") << QByteArray("/silent") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
    }
    void interactive()
    {
        QFETCH(QByteArray, path);
        QFETCH(AppcastUpdater::Outcome, outcome);
        QFETCH(QString, text);
        AppcastUpdater u(QStringLiteral("tolsen.example"), QStringLiteral("varnak"),
                         QStringLiteral("3.3.0"), server.url(path.constData()));
        // A short timeout, so the "/silent" row fails well within the 20000 ms wait below.
        u.setTimeout(2000);
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // The first argument of the first checkFinished emission is the outcome.
        QCOMPARE(finished.first().first().value<AppcastUpdater::Outcome>(), outcome);
        // Waits again, since the box may appear after checkFinished has already been emitted.
        QTRY_VERIFY(openBox());
        QCOMPARE(openBox()->text(), text);
        QCOMPARE(openBox()->windowTitle(), QStringLiteral("varnak"));
    }

    // Qt asks for gzip on its own and then unpacks an answer of any size:
    // the request asks for the feed as it is.
    void requestAsksForIdentity()
    {
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url("/same"));
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        server.requests.clear();
        // A background check, so no box is left to close afterwards.
        u.checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Exactly one request reaches the server for one check.
        QCOMPARE(server.requests.size(), 1);
        // Lower-cased because header names are not case sensitive; split at '\n' leaves '\r' for
        // trimmed to remove.
        const QList<QByteArray> lines = server.requests.first().toLower().split('\n');
        QList<QByteArray> encodings;
        for (const QByteArray &line : lines) {
            // mid(16) drops the 16 characters of "accept-encoding:", leaving the value.
            if (line.startsWith("accept-encoding:"))
                encodings << line.mid(16).trimmed();
        }
        // Exactly one Accept-Encoding header, and it asks for identity only.
        QCOMPARE(encodings, QList<QByteArray>{"identity"});
    }

    // An answer whose headers announce more than 1 MiB, or an encoding the
    // request did not ask for, ends the check at once: the body is not
    // waited for (the deadline here is far away) and the connection closed.
    void refusedByHeaders_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("bodyHeld");
        QTest::newRow("100 MiB announced, body held back") << QByteArray("/announced") << true;
        QTest::newRow("gzip-encoded feed") << QByteArray("/gzip") << false;
        QTest::newRow("gzip-encoded, body held back") << QByteArray("/gzip-held") << true;
    }
    void refusedByHeaders()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, bodyHeld);
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url(path.constData()));
        // A far deadline, so only the refusal of the headers can end the check within the 20000 ms
        // wait.
        u.setTimeout(120000);
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        server.held.clear();
        u.checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().value<AppcastUpdater::Outcome>(), AppcastUpdater::Failed);
        // The request reached the raw path exactly once.
        QCOMPARE(server.held.size(), 1);
        // QPointer turns null if the socket is deleted, so the check below holds for a closed peer
        // as well as a deleted one.
        QPointer<QTcpSocket> peer = server.held.first();
        // Only a held-back body proves the client closed the connection itself; "/gzip" sent all
        // of its bytes already.
        if (bodyHeld)
            QTRY_VERIFY(!peer || peer->state() == QAbstractSocket::UnconnectedState);
    }

    // The feed is parsed on a pool thread: a timer on the GUI thread goes on
    // firing while it runs, and the check is still under way then.
    void parsedOffTheGuiThread()
    {
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url("/slow"));
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        int ticksWhileParsing = 0;
        bool checkingWhileParsing = true;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&]() {
            // A running pool thread is taken as the sign that the parse is under way.
            if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
                ++ticksWhileParsing;
                // ANDed on each tick, so a single tick during the parse with no check running
                // makes the test fail.
                checkingWhileParsing = checkingWhileParsing && u.isChecking();
            }
        });
        // A 1 ms precise timer, so the GUI loop gets many chances to tick during the parse.
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(1);
        u.checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().value<AppcastUpdater::Outcome>(),
                 AppcastUpdater::NewerVersion);
        // At least one tick fell inside the parse, which shows the GUI thread kept running its
        // event loop.
        QVERIFY(ticksWhileParsing > 0);
        QVERIFY(checkingWhileParsing);
        // After checkFinished the check no longer counts as running.
        QVERIFY(!u.isChecking());
    }

    // The window can be rebuilt while the feed is parsed: the parse ends on
    // its own and its outcome reaches nobody.
    void destroyedMidParse()
    {
        auto *u = new AppcastUpdater(QStringLiteral("o"), QStringLiteral("varnak"),
                                     QStringLiteral("3.3.0"), server.url("/slow"));
        int reported = 0;
        connect(u, &AppcastUpdater::checkFinished, this, [&reported]() { ++reported; });
        u->checkForUpdates();
        // Waits until a pool thread is active, that is until the download is done and parsing has
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() > 0, 20000);
        delete u;
        // Lets the parse run to its end after its updater is gone.
        QThreadPool::globalInstance()->waitForDone();
        // Gives queued deliveries from the finished parse a chance to arrive before counting.
        QTest::qWait(50);
        // The lambda runs only for a live updater, so a count of 0 shows no result was delivered
        // after deletion.
        QCOMPARE(reported, 0);
        QVERIFY(!openBox());
    }

    // While a check runs, automatic or asked for, its menu entry says so and
    // cannot be clicked again; after it, the entry is back as it was.
    void menuEntryDuringCheck_data()
    {
        QTest::addColumn<bool>("interactive");
        QTest::newRow("asked for") << true;
        QTest::newRow("automatic") << false;
    }
    void menuEntryDuringCheck()
    {
        QFETCH(bool, interactive);
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url("/silent"));
        // The silent server makes the check run until this timeout, leaving time to inspect the
        // entry.
        u.setTimeout(1500);
        QAction entry(QStringLiteral("Check for Updates"));
        u.showProgressOn(&entry);
        QVERIFY(entry.isEnabled());
        QCOMPARE(entry.text(), QStringLiteral("Check for Updates"));
        QSignalSpy changed(&u, &AppcastUpdater::checkingChanged);
        bool enabledAtFinish = false;
        connect(&u, &AppcastUpdater::checkFinished, this,
                [&]() { enabledAtFinish = entry.isEnabled(); });
        server.requests.clear();
        if (interactive)
            u.checkForUpdates();
        else
            u.checkInBackground();
        // Checked right after the call, without running the event loop: the entry changes at once.
        QVERIFY(!entry.isEnabled());
        QCOMPARE(entry.text(), QStringLiteral("Checking for Updates..."));
        // One checkingChanged(true) per check start, emitted before the call returns.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toBool(), true);
        // Waits until the request reaches the server, so the check below joins one already in
        // flight.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 20000);
        u.checkForUpdates(); // joins the running check
        // The second change, to false, comes when the timeout ends the check.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 20000);
        QCOMPARE(changed.last().first().toBool(), false);
        QVERIFY(entry.isEnabled());
        // The entry is enabled again by the time checkFinished is emitted, not only after it.
        QVERIFY(enabledAtFinish);
        QCOMPARE(entry.text(), QStringLiteral("Check for Updates"));
        // Joining sent no second request.
        QCOMPARE(server.requests.size(), 1);
        // The joined request was interactive: the failure is told.
        QTRY_VERIFY(openBox());
    }

    void unreachable()
    {
        // Binds an ephemeral port and frees it, so the URL below points at a port with nothing
        // listening.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port)));
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().value<AppcastUpdater::Outcome>(), AppcastUpdater::Failed);
        QTRY_VERIFY(openBox());
    }

    // The release page opens only when the user says yes.
    void linkOpensOnlyOnYes_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("opens");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("no") << int(QMessageBox::No) << 0;
    }
    void linkOpensOnlyOnYes()
    {
        QFETCH(int, answer);
        QFETCH(int, opens);
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url("/newer"));
        u.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(openBox(), 20000);
        QVERIFY(opened.isEmpty());
        // Presses the standard button for this row, the same way a user click would.
        openBox()->button(QMessageBox::StandardButton(answer))->click();
        QTRY_VERIFY(!openBox());
        QCOMPARE(opened.size(), opens);
        if (opens)
            QCOMPARE(opened.first(), QUrl(QStringLiteral("https://example.org/varnak/3.10.0")));
    }

    // A check of its own accord says nothing unless there is a newer version.
    void backgroundCheck_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("told");
        // Only a newer version shows a box; up to date and a failed feed stay silent.
        QTest::newRow("newer") << QByteArray("/newer") << true;
        QTest::newRow("same") << QByteArray("/same") << false;
        QTest::newRow("malformed") << QByteArray("/malformed") << false;
    }
    void backgroundCheck()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, told);
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url(path.constData()));
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        u.checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Lets a box that was queued for showing appear before counting.
        QCoreApplication::processEvents();
        QCOMPARE(openBox() != nullptr, told);
        // Settings were cleared in init, so this time stamp comes from this check, and it is
        // stored even when the feed failed.
        QVERIFY(QSettings().value(QStringLiteral("Update/LastCheck")).toDateTime().isValid());
    }

    // A second outcome replaces the box of the first.
    void oneBoxAtATime()
    {
        AppcastUpdater u(QStringLiteral("o"), QStringLiteral("varnak"), QStringLiteral("3.3.0"),
                         server.url("/same"));
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Started while the first box is still open, since cleanup only runs after the test.
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCoreApplication::processEvents();
        int boxes = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            boxes += qobject_cast<QMessageBox *>(w) && w->isVisible();
        QCOMPARE(boxes, 1);
    }

    // The window can be rebuilt while a check runs: nothing reports later.
    void destroyedMidCheck()
    {
        auto *u = new AppcastUpdater(QStringLiteral("o"), QStringLiteral("varnak"),
                                     QStringLiteral("3.3.0"), server.url("/silent"));
        u->checkForUpdates();
        // Waits until the silent request has been taken and its socket held open.
        QTRY_VERIFY(!server.held.isEmpty());
        // Taken out of the list so the socket of this test is the one watched.
        QPointer<QTcpSocket> peer = server.held.takeLast();
        delete u;
        // Deleting the updater closes its connection; a null QPointer counts too, since the server
        // may have deleted the socket.
        QTRY_VERIFY(!peer || peer->state() == QAbstractSocket::UnconnectedState);
        // Gives a late answer or timeout 100 ms to show a box; none may appear.
        QTest::qWait(100);
        QVERIFY(!openBox());
    }
};

// Supplies main for this test class; the .moc include that follows is needed because Q_OBJECT
// classes in a .cpp get their meta code there.
VARNAK_TEST_MAIN(TestAppcastUpdater)
#include "tst_appcastupdater.moc"
