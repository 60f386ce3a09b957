// The "Server Setup" dialog against a real server: what it shows for a
// stopped or running server, Enable, Open (through a URL handler, no
// browser), Apply and Restore, a taken port, the address it really listens
// on, and setting and clearing the action password.
#include "desktop/httpsetupdialog.h"
#include "http/password.h"
#include "http/qmuhttpserver.h"
#include "peer.h"
#include "resources/varnakresources.h"
#include "testmain.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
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
    // Requests pile up here in the order the dialog makes them; init() empties the list so each
    // test sees only its own.
    QList<QUrl> urls;
public slots:
    // setUrlHandler in initTestCase names this slot by the string "openUrl", so it must stay a
    // slot taking a QUrl; QDesktopServices then calls it in place of starting a browser.
    void openUrl(const QUrl &url) { urls << url; }
};

namespace
{

// Listening on port 0 lets the system choose an unused port; the probe closes when it is destroyed
// on return, so the caller gets a number that was free a moment ago and is no longer held.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The label with the server on all interfaces (no "HTTP/Address").
QString link(int port)
{
    return QStringLiteral("<a href=\"http://localhost:%1\" style=\"text-decoration: none; color: "
                          "#0099de;\">All interfaces, port %1</a>")
        .arg(port);
}

} // namespace

// QtTest runs initTestCase once, then each private slot in declaration order, with init() before
// and cleanup() after every one of them.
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
    void addressAsListened_data();
    void addressAsListened();
    void setPassword();
    void clearPassword();
    void returnInPasswordSetsIt();
    void unusableStoredPassword();

private:
    // Looks a widget or layout up by objectName; it yields null when no child of that name and
    // type exists, so checks such as QVERIFY(grid) guard the lookups that may miss.
    template <typename T> T *child(const char *name)
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
    // The address label's text is what most tests compare, either against link() or an expected
    // plain string.
    QString addressText() { return child<QLabel>("srvAddressLabel")->text(); }

    // Both are rebuilt for every test in init(), so no server state or dialog widget carries over
    // from one test to the next.
    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<HttpSetupDialog> dialog;
    // A plain member rather than a per-test object, so the URL handler registered once in
    // initTestCase points at a live receiver for the whole run.
    UrlSink sink;
};

void TestHttpSetupDialog::initTestCase()
{
    varnakInitResources();
    // From here on every http URL handed to QDesktopServices::openUrl reaches sink.openUrl, which
    // is what openAsksDesktop and addressAsListened read back.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "openUrl");
}

void TestHttpSetupDialog::init()
{
    // Settings start empty for each test, so the dialog falls back to its defaults;
    // applyWhileStopped relies on this to see port 34242.
    QSettings().clear();
    sink.urls.clear();
    // A fresh server that has not been started; tests that need it running call start()
    // themselves.
    server = std::make_unique<QMUHttpServer>();
    dialog = std::make_unique<HttpSetupDialog>();
}

void TestHttpSetupDialog::cleanup()
{
    // The dialog goes first because setServer handed it a raw pointer to the server.
    dialog.reset();
    server.reset();
}

void TestHttpSetupDialog::form()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("HttpSetupDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Server Setup"));
    QCOMPARE(dialog->size(), QSize(417, 141));
    auto *grid = child<QGridLayout>("gridLayout");
    QVERIFY(grid);
    const struct {
        const char *name;
        int row, column, columnSpan;
    } cells[] = {{"label", 0, 0, 1},
                 {"srvEnableButton", 0, 1, 2},
                 {"srvAddressLabel", 1, 0, 1},
                 {"srvOpenButton", 1, 1, 2},
                 {"horizontalLayout", 2, 0, 1},
                 {"srvPortApply", 2, 1, 1},
                 {"srvPortRestore", 2, 2, 1},
                 {"passwordLayout", 3, 0, 1},
                 {"srvPasswordSet", 3, 1, 1},
                 {"srvPasswordClear", 3, 2, 1},
                 {"srvSecurityLabel", 4, 0, 3}};
    // For each expected cell, the inner loop scans every grid item and keeps the index of the last
    // one whose widget or nested layout has that name.
    for (const auto &cell : cells) {
        int index = -1;
        for (int i = 0; i < grid->count(); ++i) {
            QLayoutItem *item = grid->itemAt(i);
            // Grid items are either widgets or sub-layouts such as horizontalLayout and
            // passwordLayout; a spacer has neither and gives null, which the name check skips.
            QObject *o = item->widget() ? static_cast<QObject *>(item->widget()) : item->layout();
            if (o && o->objectName() == QLatin1String(cell.name))
                index = i;
        }
        QVERIFY2(index >= 0, cell.name);
        int row, column, rowSpan, columnSpan;
        // rowSpan is read only because getItemPosition needs somewhere to write it; it is not
        // compared.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // Comparing whole lists makes a failure print row, column and span together.
        QCOMPARE(QList<int>({row, column, columnSpan}),
                 QList<int>({cell.row, cell.column, cell.columnSpan}));
    }
    auto *spin = child<QSpinBox>("srvPortSpin");
    // These bounds are what storedPortClampedNotWritten relies on: a stored 80 shows as 1024.
    QCOMPARE(spin->minimum(), 1024);
    QCOMPARE(spin->maximum(), 65535);
    QCOMPARE(child<QLabel>("label_3")->text(), QStringLiteral("Change port:"));
    QCOMPARE(child<QLineEdit>("srvPasswordEdit")->echoMode(), QLineEdit::Password);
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
    // A null server must keep Enable disabled rather than crash.
    dialog->setServer(nullptr);
    QVERIFY(!child<QPushButton>("srvEnableButton")->isEnabled());
}

void TestHttpSetupDialog::serverStopped()
{
    // The port is never opened here; the dialog only has to read it from the settings into the
    // spin box.
    QSettings().setValue(QStringLiteral("HTTP/Port"), 40123);
    dialog->setServer(server.get());
    QVERIFY(child<QPushButton>("srvEnableButton")->isEnabled());
    QVERIFY(!child<QPushButton>("srvOpenButton")->isEnabled());
    QVERIFY(addressText().isEmpty());
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 40123);
}

void TestHttpSetupDialog::serverRunning()
{
    const quint16 port = freePort();
    QSettings().setValue(QStringLiteral("HTTP/Port"), port);
    // The server is expected to take its port from HTTP/Port, which the address and spin checks
    // below confirm.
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
    // Enabling both starts the server and records HTTP/Run, which the next two checks read.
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
    QTcpServer occupant;
    // The occupant keeps the port bound for the whole test, so the server's start on it must fail.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    QSettings().setValue(QStringLiteral("HTTP/Port"), occupant.serverPort());
    dialog->setServer(server.get());
    // Registered before the click; QtTest fails the test if this expected warning is never
    // printed.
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
    // Exactly one URL must arrive, pointing at localhost on the running port.
    child<QPushButton>("srvOpenButton")->click();
    QCOMPARE(sink.urls, QList<QUrl>{QUrl(QStringLiteral("http://localhost:%1").arg(port))});
}

void TestHttpSetupDialog::applyWhileStopped()
{
    dialog->setServer(server.get());
    // No stored port after init() clears settings, so the spin shows the dialog's default.
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 34242);
    child<QSpinBox>("srvPortSpin")->setValue(40555);
    // Apply with the server stopped only writes the setting and rebuilds the label; the last check
    // shows it starts nothing.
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
    // A real client is connected first so that moving the server can be seen to drop it; QTRY
    // polls up to 5000 ms until the server counts it.
    Peer peer(first);
    QVERIFY(peer.waitConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);

    dialog->setServer(server.get());
    quint16 second = freePort();
    // The loop guarantees a different port, so the move is observable through serverPort().
    while (second == first)
        second = freePort();
    child<QSpinBox>("srvPortSpin")->setValue(second);
    child<QToolButton>("srvPortApply")->click();
    QVERIFY(server->isRunning());
    QCOMPARE(server->serverPort(), second);
    // After the move no old client is counted, and the peer sees its connection closed.
    QCOMPARE(server->clientCount(), 0);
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
    // Binding the default port briefly tells whether the restart on it can succeed; closing the
    // probe frees it again before Restore is clicked.
    const bool defaultFree = probe.listen(QHostAddress::Any, 34242);
    probe.close();
    if (!defaultFree)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Unable to start the server at 34242: ")));
    child<QToolButton>("srvPortRestore")->click();
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 34242);
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 34242);
    QCOMPARE(addressText(), link(34242));
    // Restore writes 34242 and rebuilds the label whatever happens, but the server only runs there
    // if the port was free.
    QCOMPARE(server->isRunning(), defaultFree);
    if (defaultFree)
        QCOMPARE(server->serverPort(), quint16(34242));
}

void TestHttpSetupDialog::storedPortClampedNotWritten()
{
    // 80 is below the spin box's minimum of 1024.
    QSettings().setValue(QStringLiteral("HTTP/Port"), 80);
    dialog->setServer(server.get());
    QCOMPARE(child<QSpinBox>("srvPortSpin")->value(), 1024);
    // Showing the clamped 1024 must not write it back; the stored value stays 80 until Apply.
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 80);
}

// The label says where the server listens: all interfaces when
// "HTTP/Address" is empty (not "localhost", which it used to show), else
// that address; Open opens the page at an address this computer reaches.
void TestHttpSetupDialog::addressAsListened_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    // Each row stores an HTTP/Address value and gives the label text and the page Open should ask
    // for.
    QTest::addColumn<QString>("url"); // empty: no link, nothing to open

    QTest::newRow("all interfaces") << QString() << "All interfaces, port 40555"
                                    << "http://localhost:40555";
    QTest::newRow("IPv4 loopback") << "127.0.0.1"
                                   << "http://127.0.0.1:40555"
                                   << "http://127.0.0.1:40555";
    QTest::newRow("one card") << " 192.0.2.7 "
                              << "http://192.0.2.7:40555"
                              << "http://192.0.2.7:40555";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "http://[::1]:40555"
                                   << "http://[::1]:40555";
    QTest::newRow("all IPv4") << "0.0.0.0"
                              << "All IPv4 interfaces, port 40555"
                              << "http://127.0.0.1:40555";
    QTest::newRow("all IPv6") << "::"
                              << "All IPv6 interfaces, port 40555"
                              << "http://[::1]:40555";
    // A host name is not accepted: the label becomes plain text with no link, and Open asks for
    // nothing.
    QTest::newRow("not an address") << "watchdog.example"
                                    << "Not an IP address: watchdog.example" << QString();
}

void TestHttpSetupDialog::addressAsListened()
{
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(QString, url);
    // The address is stored before setServer, and Apply on 40555 rebuilds the label with the
    // server stopped.
    QSettings().setValue(QStringLiteral("HTTP/Address"), address);
    dialog->setServer(server.get());
    child<QSpinBox>("srvPortSpin")->setValue(40555);
    child<QToolButton>("srvPortApply")->click();
    auto *label = child<QLabel>("srvAddressLabel");
    // Without a URL the label must be bare text; otherwise it must be the same styled anchor that
    // link() builds.
    if (url.isEmpty()) {
        QCOMPARE(label->text(), text);
    } else {
        QCOMPARE(label->text(), QStringLiteral("<a href=\"%1\" style=\"text-decoration: none; "
                                               "color: #0099de;\">%2</a>")
                                    .arg(url, text));
    }
    // Open asks the desktop for the same page (the button is enabled only
    // while the server runs; its slot is what matters here).
    QMetaObject::invokeMethod(dialog.get(), "on_srvOpenButton_clicked");
    // The desktop is asked for the same URL the label links to, or for nothing when there is none.
    QCOMPARE(sink.urls, url.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(url)});
}

void TestHttpSetupDialog::setPassword()
{
    dialog->setServer(server.get());
    auto *edit = child<QLineEdit>("srvPasswordEdit");
    auto *set = child<QToolButton>("srvPasswordSet");
    auto *clear = child<QToolButton>("srvPasswordClear");
    auto *note = child<QLabel>("srvSecurityLabel");
    // None yet: the dialog says that only this computer may act, nothing to
    // set or clear.
    QVERIFY(!set->isEnabled());
    QVERIFY(!clear->isEnabled());
    QCOMPARE(note->text(), QStringLiteral("Without a password, actions are taken from\n"
                                          "this computer only: set one for the others."));
    QVERIFY(note->styleSheet().contains(QStringLiteral("color")));

    QTest::keyClicks(edit, QStringLiteral("n3w-P"));
    edit->insert(QStringLiteral("äss")); // keyClicks types ASCII only
    // Set becomes enabled as soon as the field holds text.
    QVERIFY(set->isEnabled());
    set->click();
    const QString stored = QSettings().value(QStringLiteral("HTTP/Password")).toString();
    // Only a hash is stored, and it is the hash of what was typed.
    QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$")));
    QVERIFY(!stored.contains(QStringLiteral("n3w-Päss")));
    QVERIFY(varnak::http::password::matches(QStringLiteral("n3w-Päss"), stored));
    // The match is case-sensitive: changing "P" to "p" must fail against the same hash.
    QVERIFY(!varnak::http::password::matches(QStringLiteral("n3w-päss"), stored));
    // The field does not keep it.
    QVERIFY(edit->text().isEmpty());
    QVERIFY(!set->isEnabled());
    QVERIFY(clear->isEnabled());
    QCOMPARE(note->text(), QStringLiteral("Reset and hard reset need the password."));
    QVERIFY(note->styleSheet().isEmpty());

    // A password with a NUL is not stored (no browser could send it back):
    // the one before stays.
    edit->setText(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"));
    // Run only if the line edit kept the NUL; either way the direct library call below is checked.
    if (edit->text().contains(QChar(0))) {
        set->click();
        QCOMPARE(QSettings().value(QStringLiteral("HTTP/Password")).toString(), stored);
        // A rejected password stays in the field instead of being cleared as a stored one is.
        QVERIFY(!edit->text().isEmpty());
        edit->clear();
    }
    // The library refuses it too, returning false and leaving the stored hash untouched.
    QVERIFY(!varnak::http::setPassword(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")));
    QCOMPARE(QSettings().value(QStringLiteral("HTTP/Password")).toString(), stored);

    // A second dialog shows the password as set.
    HttpSetupDialog again;
    // A new dialog reads the state only from the settings, so this shows the password outlived the
    // first dialog.
    again.setServer(server.get());
    QVERIFY(again.findChild<QToolButton *>(QStringLiteral("srvPasswordClear"))->isEnabled());
    QCOMPARE(again.findChild<QLabel *>(QStringLiteral("srvSecurityLabel"))->text(), note->text());
}

void TestHttpSetupDialog::clearPassword()
{
    // Stored before the dialog is told about the server, so Clear must start enabled.
    varnak::http::setPassword(QStringLiteral("old"));
    dialog->setServer(server.get());
    auto *clear = child<QToolButton>("srvPasswordClear");
    QVERIFY(clear->isEnabled());
    // Text typed but never set must also be wiped by Clear.
    child<QLineEdit>("srvPasswordEdit")->setText(QStringLiteral("typed, not set"));
    clear->click();
    // Clearing removes the key entirely rather than storing an empty value.
    QVERIFY(!QSettings().contains(QStringLiteral("HTTP/Password")));
    QVERIFY(!clear->isEnabled());
    QVERIFY(child<QLineEdit>("srvPasswordEdit")->text().isEmpty());
    QVERIFY(
        child<QLabel>("srvSecurityLabel")->text().startsWith(QStringLiteral("Without a password")));
}

// Enter in the password field sets the password; it does not close the
// dialog through OK with the password only typed.
void TestHttpSetupDialog::returnInPasswordSetsIt()
{
    dialog->setServer(server.get());
    dialog->show();
    // The dialog must be shown and exposed so that the key events reach the focused line edit in a
    // real window.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    auto *edit = child<QLineEdit>("srvPasswordEdit");
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("entered"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Return in a dialog would normally press the default button; no accepted() signal and a
    // still-visible dialog show that OK did not fire.
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dialog->isVisible());
    QVERIFY(varnak::http::password::matches(
        QStringLiteral("entered"), QSettings().value(QStringLiteral("HTTP/Password")).toString()));
    // Enter with the field empty sets nothing and removes nothing.
    QTest::keyClick(edit, Qt::Key_Return);
    // The key still exists, so the second Return, with the field now empty, removed nothing.
    QVERIFY(QSettings().contains(QStringLiteral("HTTP/Password")));
}

void TestHttpSetupDialog::unusableStoredPassword()
{
    // A password typed into the settings file by hand is no hash: every
    // action is refused, and the dialog says so.
    QSettings().setValue(QStringLiteral("HTTP/Password"), QStringLiteral("plain"));
    dialog->setServer(server.get());
    QCOMPARE(child<QLabel>("srvSecurityLabel")->text(),
             QStringLiteral("The stored password is unusable, so every\n"
                            "action is refused: set a new one."));
    // Clear stays enabled so the unusable value can be removed from the dialog.
    QVERIFY(child<QToolButton>("srvPasswordClear")->isEnabled());
}

VARNAK_TEST_MAIN(TestHttpSetupDialog)
#include "tst_httpsetupdialog.moc"
