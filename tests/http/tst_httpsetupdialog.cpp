// The "Server Setup" dialog against a real server: what it shows for a
// stopped or running server, Enable, Open (through a URL handler, no
// browser), Apply and Restore, and a taken port.
#include "http/httpsetupdialog.h"
#include "http/qmuhttpserver.h"
#include "peer.h"
#include "resources/varnakresources.h"
#include "testmain.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QToolButton>

using varnak::test::Peer;

// Receives what the dialog asks the desktop to open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the handler, in the order it arrived; init empties it, since the sink
    // lives as long as the test object.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by name, as registered in initTestCase, so it has to stay a
    // slot taking a const QUrl reference.
    void openUrl(const QUrl &url) { urls << url; }
};

namespace
{

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope on return, which releases the port for the caller to bind next.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

QString link(int port)
{
    return QStringLiteral("<a href=\"http://localhost:%1\" style=\"text-decoration: none; color: "
                          "#0099de;\">http://localhost:%1</a>")
        .arg(port);
}

} // namespace

// init gives every test a fresh server and dialog with cleared settings. Tests that start the
// server bind it to a port from freePort, so runs do not collide on a fixed port.
class TestHttpSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void serverStopped();
    void serverRunning();
    void enableStartsServer();
    void enableOnTakenPort();
    void openAsksDesktop();
    void applyWhileStopped();
    void applyWhileRunningMovesServer();
    void restoreDefaultPort();
    void storedPortClampedNotWritten();

private:
    // Finds a dialog widget by object name and returns null when none has that name; form() checks
    // names and grid positions against the designed layout.
    template <typename T> T *child(const char *name)
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
    QString addressText() { return child<QLabel>("srvAddressLabel")->text(); }

    // Reset after the dialog in cleanup, because the dialog is only given a raw pointer to it
    // through setServer.
    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<HttpSetupDialog> dialog;
    // A member, so that it outlives the http URL handler registered in initTestCase.
    UrlSink sink;
};

// The resources supply the tool-button icons that form() expects to be non-null. Routing http URLs
// to the sink means Open never launches a browser.
void TestHttpSetupDialog::initTestCase()
{
    varnakInitResources();
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "openUrl");
}

void TestHttpSetupDialog::init()
{
    // A default-constructed QSettings uses the application's own store. Clearing it means no test
    // sees an HTTP/Port or HTTP/Run left by an earlier one, so a test that stores no port sees the
    // default 34242, as applyWhileStopped expects.
    QSettings().clear();
    sink.urls.clear();
    // The server is created before the dialog, and cleanup destroys them in the reverse order.
    server = std::make_unique<QMUHttpServer>();
    dialog = std::make_unique<HttpSetupDialog>();
}

void TestHttpSetupDialog::cleanup()
{
    dialog.reset();
    server.reset();
}

void TestHttpSetupDialog::form()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("HttpSetupDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Server Setup"));
    // The form's fixed initial size.
    QCOMPARE(dialog->size(), QSize(417, 141));
    auto *grid = child<QGridLayout>("gridLayout");
    QVERIFY(grid);
    // For each named item: the expected row, column and column span. Row span is read but not
    // compared.
    const struct {
        const char *name;
        int row, column, columnSpan;
    } cells[] = {
        {"label", 0, 0, 1},         {"srvEnableButton", 0, 1, 2},  {"srvAddressLabel", 1, 0, 1},
        {"srvOpenButton", 1, 1, 2}, {"horizontalLayout", 2, 0, 1}, {"srvPortApply", 2, 1, 1},
        {"srvPortRestore", 2, 2, 1}};
    for (const auto &cell : cells) {
        int index = -1;
        // A nested layout has no widget, so it is matched through layout()'s object name; this is
        // how horizontalLayout is found. If a name occurs twice, the last match wins.
        for (int i = 0; i < grid->count(); ++i) {
            QLayoutItem *item = grid->itemAt(i);
            QObject *o = item->widget() ? static_cast<QObject *>(item->widget()) : item->layout();
            if (o && o->objectName() == QLatin1String(cell.name))
                index = i;
        }
        // The message names the missing item, so a renamed widget is reported directly.
        QVERIFY2(index >= 0, cell.name);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QList<int>({row, column, columnSpan}),
                 QList<int>({cell.row, cell.column, cell.columnSpan}));
    }
    auto *spin = child<QSpinBox>("srvPortSpin");
    QCOMPARE(spin->minimum(), 1024);
    QCOMPARE(spin->maximum(), 65535);
    QCOMPARE(child<QLabel>("label_3")->text(), QStringLiteral("Change port:"));
    QVERIFY(!child<QToolButton>("srvPortApply")->icon().isNull());
    QVERIFY(!child<QToolButton>("srvPortRestore")->icon().isNull());
    auto *box = child<QDialogButtonBox>("buttonBox");
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok);
    auto *label = child<QLabel>("srvAddressLabel");
    QVERIFY(label->openExternalLinks());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->styleSheet(),
             QStringLiteral("QLabel{  background: white;  border: 1px solid #0099de;  "
                            "border-radius: 1px;}"));
    QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    // Nothing attached yet: both server buttons disabled, no address.
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
    QVERIFY(!child<QPushButton>("srvOpenButton")->isEnabled());
    QVERIFY(addressText().isEmpty());
    // A null server leaves Enable disabled, just as no server at all does.
    dialog->setServer(nullptr);
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
}

void TestHttpSetupDialog::serverStopped()
{
    // 40123 lies inside the spin range 1024..65535, so it is shown unchanged.
    QSettings().setValue(QStringLiteral("HTTP/Port"), 40123);
    dialog->setServer(server.get());
    QVERIFY(child<QPushButton>("srvEnableButton")->isEnabled());
    QVERIFY(!child<QPushButton>("srvOpenButton")->isEnabled());
    QVERIFY(addressText().isEmpty());
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 40123);
}

void TestHttpSetupDialog::serverRunning()
{
    // With the server already running, the dialog disables Enable, enables Open and shows the
    // link.
    const quint16 port = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    server->start();
    QVERIFY(server->isRunning());
    dialog->setServer(server.get());
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
    QVERIFY(child<QPushButton>("srvOpenButton")->isEnabled());
    QCOMPARE(addressText(), link(port));
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), int(port));
}

void TestHttpSetupDialog::enableStartsServer()
{
    const quint16 port = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    dialog->setServer(server.get());
    // Enable starts the server on the stored port and records HTTP/Run as true in the settings.
    child<QPushButton>("srvEnableButton")->click();
    QVERIFY(server->isRunning());
    QCOMPARE(server->serverPort(), port);
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Run")).toBool(), true);
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
    QVERIFY(child<QPushButton>("srvOpenButton")->isEnabled());
    QCOMPARE(addressText(), link(port));

    // OK closes the dialog with accept().
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(accepted.count(), 1);
}

void TestHttpSetupDialog::enableOnTakenPort()
{
    // Holding the port makes the server's start fail while the dialog still treats it as enabled.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    QSettings().setValue(QStringLiteral("HTTP/Port"), occupant.serverPort());
    dialog->setServer(server.get());
    // Declares the warning the failed start logs, so it is consumed rather than printed as
    // unexpected output.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^Unable to start the server at %1: ").arg(occupant.serverPort())));
    child<QPushButton>("srvEnableButton")->click();
    QVERIFY(!server->isRunning());
    // The dialog does not look at the outcome; the window retries at its next start.
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Run")).toBool(), true);
    QVERIFY(child<QPushButton>("srvOpenButton")->isEnabled());
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
    QCOMPARE(addressText(), link(occupant.serverPort()));
}

void TestHttpSetupDialog::openAsksDesktop()
{
    const quint16 port = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    server->start();
    dialog->setServer(server.get());
    // The handler receives the URL with no trailing path, matching the link's href.
    child<QPushButton>("srvOpenButton")->click();
    QCOMPARE(sink.urls, QList<QUrl>{QUrl(QStringLiteral("http://localhost:%1").arg(port))});
}

void TestHttpSetupDialog::applyWhileStopped()
{
    dialog->setServer(server.get());
    // With settings cleared, the spin shows the default port.
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 34242);
    child<QSpinBox>("srvPortSpin")->setValue(40555);
    // Apply while stopped only stores the port and updates the label; it does not start the
    // server.
    child<QToolButton>("srvPortApply")->click();
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 40555);
    QCOMPARE(addressText(), link(40555));
    QVERIFY(!server->isRunning());
}

void TestHttpSetupDialog::applyWhileRunningMovesServer()
{
    const quint16 first = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), first);
    server->start();
    QVERIFY(server->isRunning());
    // A connected client proves that moving the server drops existing clients. QTRY waits up to 5
    // s for the server to count the client.
    Peer peer(first);
    QVERIFY(peer.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);

    dialog->setServer(server.get());
    // freePort may hand back the port just released, so it loops until the second port differs
    // from the first.
    quint16 second = freePort();
    while (second == first)
        second = freePort();
    child<QSpinBox>("srvPortSpin")->setValue(second);
    child<QToolButton>("srvPortApply")->click();
    QVERIFY(server->isRunning());
    QCOMPARE(server->serverPort(), second);
    QCOMPARE(server->clientCount(), 0);
    // The peer sees its connection closed once the server rebinds.
    QVERIFY(peer.waitClosed());
    QCOMPARE(addressText(), link(second));
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), int(second));
}

void TestHttpSetupDialog::restoreDefaultPort()
{
    const quint16 first = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), first);
    server->start();
    QVERIFY(server->isRunning());
    dialog->setServer(server.get());

    // Another program (or a parallel test) may hold the default port.
    QTcpServer probe;
    // The probe is closed right away, so that the server can bind the default port itself.
    const bool defaultFree = probe.listen(QHostAddress::Any, 34242);
    probe.close();
    if (!defaultFree)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Unable to start the server at 34242: ")));
    child<QToolButton>("srvPortRestore")->click();
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 34242);
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 34242);
    QCOMPARE(addressText(), link(34242));
    // The server runs again only if the default port was free; the setting and label change either
    // way.
    QCOMPARE(server->isRunning(), defaultFree);
    if (defaultFree)
        QCOMPARE(server->serverPort(), quint16(34242));
}

void TestHttpSetupDialog::storedPortClampedNotWritten()
{
    // 80 lies below the spin minimum of 1024: the spin shows 1024, but the stored value stays 80,
    // because nothing is written until Apply.
    QSettings().setValue(QStringLiteral("HTTP/Port"), 80);
    dialog->setServer(server.get());
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 1024);
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 80);
}

VARNAK_TEST_MAIN(TestHttpSetupDialog)
#include "tst_httpsetupdialog.moc"
