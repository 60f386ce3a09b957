// Update check: feed reading and version order as a table; checks against a
// local HTTP server serving appcast files (newer, same, older, malformed,
// oversized, silent, unreachable) with the dialogs they lead to.
#include "app/appcastupdater.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace
{

// Wraps the given items in an RSS 2.0 channel whose namespace declaration lets items carry version
// attributes and elements.
QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>varnak</title><link>https://example.org/channel</link>" +
           items + "</channel></rss>";
}

// Builds one item whose title, link and enclosure all carry the version. The link is the given
// base with the version appended, so the default base and "3.4.0" give the page that the "newer"
// row expects.
QByteArray item(const QByteArray &version, const QByteArray &os = QByteArray(),
                const QByteArray &link = "https://example.org/varnak/")
{
    // The platform attribute is written only when one is given. The rows without it show that such
    // an item counts on every platform.
    QByteArray osAttr = os.isEmpty() ? QByteArray() : " sparkle:os=\"" + os + "\"";
    return "<item><title>Version " + version + "</title><link>" + link + version +
           "</link><enclosure url=\"https://example.org/varnak-" + version +
           ".exe\" sparkle:version=\"" + version + "\"" + osAttr +
           " length=\"1\" type=\"application/octet-stream\"/></item>";
}

// Serves feeds by path; "/silent" never answers.
class FeedServer : public QTcpServer
{
public:
    // Response bodies by request path. A path missing from the map is answered 404 with an empty
    // body, which the "not found" row expects to fail.
    QHash<QByteArray, QByteArray> bodies;
    // Sockets of "/silent" requests, kept open and never answered so that a check can run into its
    // timeout; destroyedMidCheck takes one to watch the client side close.
    QList<QTcpSocket *> held;

    FeedServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = nextPendingConnection()) {
                // Each connection gets its own request buffer on the heap. It is deleted when its
                // socket is destroyed, because the readyRead lambda holds only a pointer to it.
                auto *request = new QByteArray;
                connect(s, &QObject::destroyed, [request]() { delete request; });
                // A request may arrive in pieces, so bytes accumulate until the blank line that
                // ends the headers; nothing is answered before that.
                connect(s, &QTcpSocket::readyRead, s, [this, s, request]() {
                    *request += s->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    // The path is the second space-separated word of the request line, e.g. "GET
                    // /newer HTTP/1.1" gives "/newer".
                    const QByteArray path = request->split(' ').value(1);
                    if (path == "/silent") {
                        held << s;
                        return;
                    }
                    const QByteArray body = bodies.value(path);
                    const QByteArray status = bodies.contains(path) ? "200 OK" : "404 Not Found";
                    // An exact Content-Length, "Connection: close" and a disconnect after the
                    // write give the client the whole body followed by the end of the stream.
                    s->write("HTTP/1.1 " + status +
                             "\r\nContent-Type: application/xml\r\n"
                             "Content-Length: " +
                             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             body);
                    s->disconnectFromHost();
                });
            }
        });
        // Listens on loopback on a port the system chooses; url() reads that port back, so every
        // test addresses the live server.
        listen(QHostAddress::LocalHost);
    }
    QUrl url(const char *path) const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path)));
    }
};

// Dialogs from the updater are found by searching the top-level widgets, because the tests have no
// reference to them. Only a visible box counts.
QMessageBox *openBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

void closeBoxes()
{
    // Repeats until no visible box remains, so a dialog from one test cannot answer for the next.
    while (QMessageBox *box = openBox()) {
        box->close();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Lets Outcome travel in QVariant, which QFETCH and the QSignalSpy arguments need.
Q_DECLARE_METATYPE(AppcastUpdater::Outcome)

class TestAppcastUpdater : public QObject
{
    Q_OBJECT

    FeedServer server;
    // URLs that the updater asked the desktop services to open. They are recorded here in place of
    // a browser opening them.
    QList<QUrl> opened;

public slots:
    // Must be a slot: setUrlHandler invokes it by name.
    void openUrl(const QUrl &url) { opened << url; }

private slots:
    void initTestCase()
    {
        QVERIFY(server.isListening());
        // Both schemes go to openUrl, so no link from any test reaches a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        // 3.10.0 sits in the middle of "/newer", so the interactive rows prove that the highest
        // version wins by number and not by position or text order.
        server.bodies["/newer"] = feed(item("3.2.0") + item("3.10.0") + item("3.4.1"));
        server.bodies["/same"] = feed(item("3.3.0"));
        server.bodies["/older"] = feed(item("3.2.9"));
        server.bodies["/malformed"] = "<rss><channel><item>";
        // More than 2 MiB of padding comes before the item; the "oversized" row expects this feed
        // to fail although it holds a valid newer item.
        server.bodies["/huge"] = feed(QByteArray(2 * 1024 * 1024, ' ') + item("9.0.0"));
    }
    void init()
    {
        opened.clear();
        // Cleared before each test, so a last-check time or an interval saved by one test does not
        // change the next.
        QSettings().clear();
    }
    void cleanup() { closeBoxes(); }

    void defaults()
    {
        // With empty settings: automatic checks on, an interval of 86400 (one day in seconds), and
        // the feed URL as passed.
        QCOMPARE(AppcastUpdater::defaultUrl(),
                 QStringLiteral("https://tolsen.example/software/varnak/updates/win/appcast.xml"));
        AppcastUpdater u(QStringLiteral("tolsen.example"), QStringLiteral("varnak"),
                         QStringLiteral("3.3.0"), QUrl(AppcastUpdater::defaultUrl()));
        QVERIFY(u.automaticChecks());
        QCOMPARE(u.checkInterval(), 86400);
        QCOMPARE(u.feedUrl(), QUrl(AppcastUpdater::defaultUrl()));
    }

    void evaluate_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AppcastUpdater::Outcome>("outcome");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        const auto Up = AppcastUpdater::UpToDate;
        const auto New = AppcastUpdater::NewerVersion;
        const auto Bad = AppcastUpdater::Failed;
        QTest::newRow("newer") << feed(item("3.4.0")) << New << "3.4.0"
                               << "https://example.org/varnak/3.4.0";
        // An up-to-date result keeps the found version but offers no link, even though the item
        // has one.
        QTest::newRow("same") << feed(item("3.3.0")) << Up << "3.3.0"
                              << "";
        QTest::newRow("older") << feed(item("3.2.9")) << Up << "3.2.9"
                               << "";
        QTest::newRow("3.10.0 is newer than 3.3.0") << feed(item("3.10.0")) << New << "3.10.0"
                                                    << "https://example.org/varnak/3.10.0";
        QTest::newRow("3.3 equals 3.3.0") << feed(item("3.3")) << Up << "3.3"
                                          << "";
        QTest::newRow("3.3.0.1 is newer") << feed(item("3.3.0.1")) << New << "3.3.0.1"
                                          << "https://example.org/varnak/3.3.0.1";
        QTest::newRow("newest is not the first item")
            << feed(item("3.1.0") + item("3.5.0") + item("3.4.0")) << New << "3.5.0"
            << "https://example.org/varnak/3.5.0";
        // Items for other platforms are ignored; a "linux" item counts. With only foreign items,
        // the result is UpToDate with no version.
        QTest::newRow("other platforms skipped")
            << feed(item("9.0.0", "windows") + item("8.0.0", "macos") + item("3.3.0", "linux"))
            << Up << "3.3.0"
            << "";
        QTest::newRow("linux item") << feed(item("3.9.0", "linux")) << New << "3.9.0"
                                    << "https://example.org/varnak/3.9.0";
        QTest::newRow("only other platforms") << feed(item("9.0.0", "windows")) << Up << ""
                                              << "";
        QTest::newRow("no items") << feed("") << Up << ""
                                  << "";
        // The version may also come from an element instead of the enclosure attribute, and a
        // short version string alone is enough.
        QTest::newRow("version as element")
            << feed("<item><sparkle:version>3.6.0</sparkle:version><link>https://example.org/x</"
                    "link></item>")
            << New << "3.6.0"
            << "https://example.org/x";
        QTest::newRow("short version only")
            << feed("<item><sparkle:shortVersionString>3.7</sparkle:shortVersionString></item>")
            << New << "3.7"
            << "";
        // Only an https link is offered. An http link or any other scheme leaves the link empty,
        // while the outcome stays NewerVersion.
        QTest::newRow("http link not offered")
            << feed(item("4.0.0", "", "http://example.org/")) << New << "4.0.0"
            << "";
        QTest::newRow("javascript link not offered")
            << feed(item("4.0.0", "", "javascript:alert(1)//")) << New << "4.0.0"
            << "";
        // From here each row must fail: unreadable XML, a document that is not a feed, an empty
        // body, version text that is not numeric, a missing version, a part too long for a number,
        // and a leading minus.
        QTest::newRow("malformed") << QByteArray("<rss><channel><item>") << Bad << ""
                                   << "";
        QTest::newRow("not a feed") << QByteArray("<html><body>hello</body></html>") << Bad << ""
                                    << "";
        QTest::newRow("empty") << QByteArray() << Bad << ""
                               << "";
        QTest::newRow("bad version") << feed(item("3.x")) << Bad << ""
                                     << "";
        QTest::newRow("no version") << feed("<item><title>x</title></item>") << Bad << ""
                                    << "";
        QTest::newRow("overlong version number") << feed(item("3.99999999999")) << Bad << ""
                                                 << "";
        QTest::newRow("negative version") << feed(item("-1.0")) << Bad << ""
                                          << "";
        // Feeds that declare entities fail instead of being expanded or loaded, as does nesting
        // 5000 levels deep.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
                          "\"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                          "<rss><channel><item><title>&c;</title></item></channel></rss>")
            << Bad << ""
            << "";
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]>"
                          "<rss><channel><item><title>&x;</title></item></channel></rss>")
            << Bad << ""
            << "";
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
        const AppcastUpdater::Result r = AppcastUpdater::evaluate(body, QStringLiteral("3.3.0"));
        QCOMPARE(r.outcome, outcome);
        // The version is checked only for non-failed rows, but the link is always checked, so a
        // failure must leave it empty.
        if (outcome != AppcastUpdater::Failed)
            QCOMPARE(r.version, version);
        QCOMPARE(r.link.toString(), link);
    }

    // An interactive check tells every outcome in a box.
    void interactive_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<AppcastUpdater::Outcome>("outcome");
        QTest::addColumn<QString>("text");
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
        QTest::newRow("not found") << QByteArray("/nothing-here") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
        QTest::newRow("oversized") << QByteArray("/huge") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
        QTest::newRow("no answer") << QByteArray("/silent") << AppcastUpdater::Failed
                                   << "The update information could not be read.";
    }
    void interactive()
    {
        QFETCH(QByteArray, path);
        QFETCH(AppcastUpdater::Outcome, outcome);
        QFETCH(QString, text);
        // A real network check against the local server. The short timeout lets "/silent" end as
        // Failed well within the 20000 ms wait, and the box text shows the highest version of
        // "/newer".
        AppcastUpdater u(QStringLiteral("tolsen.example"), QStringLiteral("varnak"),
                         QStringLiteral("3.3.0"), server.url(path.constData()));
        u.setTimeout(2000);
        QSignalSpy finished(&u, &AppcastUpdater::checkFinished);
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // The outcome is the first argument of checkFinished, read back through the metatype
        // declared above.
        QCOMPARE(finished.first().first().value<AppcastUpdater::Outcome>(), outcome);
        QTRY_VERIFY(openBox());
        QCOMPARE(openBox()->text(), text);
        QCOMPARE(openBox()->windowTitle(), QStringLiteral("varnak"));
    }

    void unreachable()
    {
        // Listening and then closing yields a port with nothing behind it, so the connection is
        // refused and the check must still end with Failed and a box.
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
        // The box is up, but nothing has been opened yet. A link is opened only after the answer.
        QTRY_VERIFY_WITH_TIMEOUT(openBox(), 20000);
        QVERIFY(opened.isEmpty());
        // The row's stored int is turned back into a standard button, and that button is clicked.
        openBox()->button(QMessageBox::StandardButton(answer))->click();
        QTRY_VERIFY(!openBox());
        QCOMPARE(opened.size(), opens);
        // The opened page is that of 3.10.0, the highest version in "/newer".
        if (opens)
            QCOMPARE(opened.first(), QUrl(QStringLiteral("https://example.org/varnak/3.10.0")));
    }

    // A check of its own accord says nothing unless there is a newer version.
    void backgroundCheck_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("told");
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
        // Lets a box that follows the signal be shown before the test looks for one.
        QCoreApplication::processEvents();
        QCOMPARE(openBox() != nullptr, told);
        // The time of the last check is stored after every background check, including one whose
        // feed failed.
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
        // The second check starts while the first check's box is still open.
        u.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCoreApplication::processEvents();
        int boxes = 0;
        // Counts only visible boxes. Exactly one must remain after the two outcomes.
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
        // Waits until the server holds the request, so the updater is deleted mid-check, not
        // before its request goes out.
        QTRY_VERIFY(!server.held.isEmpty());
        // QPointer, because the socket may be deleted once the updater drops the connection.
        QPointer<QTcpSocket> peer = server.held.takeLast();
        delete u;
        // Deleting the updater must end its connection: the server's socket is either gone or
        // unconnected.
        QTRY_VERIFY(!peer || peer->state() == QAbstractSocket::UnconnectedState);
        // Gives a late reply or timeout time to surface; no box may appear.
        QTest::qWait(100);
        QVERIFY(!openBox());
    }
};

VARNAK_TEST_MAIN(TestAppcastUpdater)
#include "tst_appcastupdater.moc"
