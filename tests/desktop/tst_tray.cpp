// The tray with a real tray host (Xvfb + trayer, see with_tray.sh): the icon
// embeds, clicks on it show and hide the window, its menu's entries, hiding
// at start-up and the tray messages. With VARNAK_SCREENSHOTS set to a folder,
// also saves screenshots of the window, the menus, the About box and dialogs.
#include "base/qlang.h"
#include "desktop/httpsetupdialog.h"
#include "desktop/logsetupdialog.h"
#include "desktop/startup.h"
#include "journal/qjournal.h"
#include "monitorfixture.h"
#include "resets/resetrecord.h"
#include "resources/varnakresources.h"
#include "testmain.h"
#include "tests/support/peer.h"
#include "trayfixture.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTranslator>

#include "http/qmuhttpserver.h"

using hidsim::Device;
using namespace traytest;

namespace
{

const QString kSerial = QStringLiteral("SN-TRAY");

// Looks the entry up by the menu id kept in its data, not by its text, and skips separators; it
// returns null when no entry has the id, so callers that trigger the result at once depend on the
// id being in the menu.
QAction *trayEntry(Varnak &w, int id)
{
    for (QAction *a : trayOf(w)->contextMenu()->actions()) {
        if (!a->isSeparator() && a->data().toInt() == id)
            return a;
    }
    return nullptr;
}

// A minimised window is visible but does not count as shown here, which lets the toggle tests tell
// a restored window from a minimised one.
bool shown(Varnak &w)
{
    return w.isVisible() && !w.isMinimized();
}

void leftClick(QWidget *widget)
{
    // Clicks the centre of the widget's own rectangle, so on the embedded tray widget the click
    // lands on the icon whatever size the tray host gives it.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Saves a capture of the whole screen as name.png in the VARNAK_SCREENSHOTS folder; the event pass
// and the 300 ms wait let menus, dialogs and balloons finish painting first.
void grab(const QString &name)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("VARNAK_SCREENSHOTS"));
    QCoreApplication::processEvents();
    QTest::qWait(300);
    // Window id 0 grabs the whole screen rather than one window, so popups, dialogs and the tray
    // area all appear in the picture.
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name +
                                                         QStringLiteral(".png"));
}

} // namespace

// Every test builds its own Varnak, and the shared fixture is reset in init() before each test
// function and each data row.
class TestTray : public QObject
{
    Q_OBJECT

    MonitorFixture fx;

private slots:
    void initTestCase()
    {
        // The tray host runs under X, so the test needs the xcb platform; under another platform
        // plugin there is no embedding tray to click on.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The tray host may come up after the test binary starts, so availability is polled for up
        // to 15 s before any test runs.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);
    }

    void init()
    {
        fx.reset();
        // Each test starts with the update URL set to a local address.
        QSettings().setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/"));
    }
    // Balloons left open by a failing test would otherwise be found by the balloon() checks of the
    // next one.
    void cleanup() { closeBalloons(); }

    void iconEmbedsWithMenu()
    {
        Varnak w;
        QVERIFY(w.hasTray());
        QSystemTrayIcon *tray = trayOf(w);
        QVERIFY(tray->isVisible());
        // The tray host embeds the icon asynchronously, so both its widget and a non-empty
        // geometry are waited for before the menu is read.
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        QTRY_VERIFY(!tray->geometry().isEmpty());
        QStringList entries;
        // Each entry becomes "text:id", and each separator becomes "-", so a single comparison
        // checks order, labels and the ids that trayEntry looks up.
        for (QAction *a : tray->contextMenu()->actions())
            entries << (a->isSeparator() ? QStringLiteral("-")
                                         : a->text() + QLatin1Char(':') + a->data().toString());
        QCOMPARE(entries, (QStringList{"Show/Hide:10", "-", "Test Reset:11", "Test Hard Reset:12",
                                       "-", "Exit:9"}));
    }

    // A click on the icon hides a shown window and shows a hidden or
    // minimised one.
    void clickTogglesWindow()
    {
        Varnak w;
        w.show();
        QTRY_VERIFY(shown(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        leftClick(trayWidget());
        QTRY_VERIFY(!w.isVisible());
        leftClick(trayWidget());
        QTRY_VERIFY(shown(w));
        // The third click starts from a minimised window; since shown() is false for it, the click
        // must restore it rather than hide it.
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        leftClick(trayWidget());
        QTRY_VERIFY(shown(w));
    }

    // With a tray, closing and "hide" hide the window (no minimising).
    void closeAndHideMessageHide()
    {
        Varnak w;
        w.show();
        QTRY_VERIFY(shown(w));
        // With a tray, close() hides the window; isMinimized staying false shows that it was not
        // minimised, which is what happens without a tray.
        w.close();
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(!w.isMinimized());
        w.message(QStringLiteral("show"));
        QTRY_VERIFY(shown(w));
        w.message(QStringLiteral("hide"));
        QTRY_VERIFY(!w.isVisible());
    }

    void showHideEntry()
    {
        Varnak w;
        // The action is fetched once, before the window is shown, and the same pointer is
        // triggered each time, so the entry itself has to pick show or hide from the window's
        // state.
        QAction *showHide = trayEntry(w, Varnak::MenuShowHide);
        w.show();
        QTRY_VERIFY(shown(w));
        showHide->trigger();
        QTRY_VERIFY(!w.isVisible());
        showHide->trigger();
        QTRY_VERIFY(shown(w));
        // Minimised counts as hidden: the entry brings it back.
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        showHide->trigger();
        QTRY_VERIFY(shown(w));
    }

    void testResetEntries_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("line");
        // Each row pairs a menu id with the single report the board must receive and the first
        // journal line that must follow.
        QTest::newRow("Test Reset") << int(Varnak::MenuTestReset) << "01 02"
                                    << "System reset";
        QTest::newRow("Test Hard Reset") << int(Varnak::MenuTestHardReset) << "01 03"
                                         << "System hard reset";
    }
    void testResetEntries()
    {
        QFETCH(int, id);
        QFETCH(QString, report);
        QFETCH(QString, line);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Records and the journal are cleared after the scan, so writes and lines from
        // identification and start-up stay out of the comparisons below.
        fx.sim.clearRecords();
        QFile::remove(fx.journalPath());
        QCOMPARE(MonitorFixture::run(w, [&]() { trayEntry(w, id)->trigger(); }), 1);
        QCOMPARE(fx.writes(), QStringList{report});
        // value(0) gives an empty string when the journal is empty, so a missing line fails the
        // comparison instead of reading past the end.
        QCOMPARE(fx.journalLines().value(0), line);
    }

    void exitEntry()
    {
        Varnak w;
        // A nonzero exit code is set first, so reading 0 afterwards shows that the Exit entry
        // itself set it.
        w.exitCode = 42;
        // A zero-delay timer queues the trigger so it fires only once exec() below is running the
        // event loop that Exit has to end.
        QTimer::singleShot(0, trayEntry(w, Varnak::MenuExit), &QAction::trigger);
        QTimer guard;
        guard.setSingleShot(true);
        // If Exit never ends the loop, the guard quits it after 5 s, so the test fails instead of
        // hanging.
        connect(&guard, &QTimer::timeout, []() { QCoreApplication::quit(); });
        guard.start(5000);
        qApp->exec();
        // A guard that is still running means the loop ended before 5 s, and so by the Exit entry
        // rather than by the guard.
        QVERIFY(guard.isActive());
        QCOMPARE(w.exitCode, 0);
    }

    // With a tray, "Hide at startup" keeps the first window hidden.
    void startHidden()
    {
        QSettings().setValue(QStringLiteral("System/StartHidden"), true);
        QList<bool> visible;
        QTimer poll;
        poll.setInterval(20);
        // runStartup builds its own window, which the test cannot reach directly. The poll finds
        // the first top-level Varnak, waits 300 ms so that a delayed show would already have
        // happened, records its visibility once, and quits so that runStartup returns.
        connect(&poll, &QTimer::timeout, [&]() {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *v = qobject_cast<Varnak *>(w)) {
                    poll.stop();
                    QTest::qWait(300);
                    visible << v->isVisible();
                    v->exitCode = 0;
                    QCoreApplication::quit();
                    return;
                }
            }
        });
        poll.start();
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        // Exactly one entry means the poll saw one window and stopped, and false means it stayed
        // hidden.
        QCOMPARE(visible, QList<bool>{false});
    }

    // Three failed pings in a row, then an answer: one message each.
    void boardMessages_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::newRow("on") << true;
        QTest::newRow("UI/Notify off") << false;
    }
    void boardMessages()
    {
        QFETCH(bool, notify);
        QSettings().setValue(QStringLiteral("UI/Notify"), notify);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        // Unplugging makes every following ping fail; the first two failures must stay silent, and
        // the 200 ms wait gives a wrongly sent balloon time to appear.
        fx.sim.unplugAll();
        for (int i = 0; i < 2; ++i)
            QCOMPARE(MonitorFixture::ping(w), 0);
        QTest::qWait(200);
        QVERIFY(!balloon());
        // The third failure is the one that is told; with UI/Notify off, 500 ms without a balloon
        // stands for no message at all.
        QCOMPARE(MonitorFixture::ping(w), 0);
        if (!notify) {
            QTest::qWait(500);
            QVERIFY(!balloon());
            return;
        }
        QTRY_VERIFY(balloon());
        QVERIFY2(balloonText().contains(QLatin1String("Watchdog not answering")),
                 qPrintable(balloonText()));
        // The message names the board by its serial, so the test can tell which watchdog stopped
        // answering.
        QVERIFY(balloonText().contains(kSerial));
        closeBalloons();
        // Exactly three failures were enough to be told, so the answer is told too.
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        QCOMPARE(MonitorFixture::ping(w), 1);
        QTRY_VERIFY(balloon());
        QVERIFY2(balloonText().contains(QLatin1String("Watchdog answers again")),
                 qPrintable(balloonText()));
        closeBalloons();

        // More failures than three say nothing more.
        fx.sim.unplugAll();
        // After the answer in between, a new run of three failures is told again; only the fourth
        // failure after it must stay silent.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(MonitorFixture::ping(w), 0);
        QTRY_VERIFY(balloon());
        closeBalloons();
        QCOMPARE(MonitorFixture::ping(w), 0);
        QTest::qWait(200);
        QVERIFY(!balloon());
    }

    // A reset that arrives through the web server is told in the tray.
    void webResetMessage_data()
    {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QString>("title");
        QTest::newRow("reset") << QByteArray("reset=1") << "Reset from the web";
        QTest::newRow("hreset") << QByteArray("hreset=1") << "Hard reset from the web";
    }
    void webResetMessage()
    {
        QFETCH(QByteArray, form);
        QFETCH(QString, title);
        // HTTP/Port gets a port that is free at this moment, and HTTP/Run makes the window start
        // its server.
        QSettings().setValue(QStringLiteral("HTTP/Port"), varnak::test::freePort());
        QSettings().setValue(QStringLiteral("HTTP/Run"), true);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        // The server is looked up as a child of the window, so its real listening port is used for
        // the connection.
        auto *server = w.findChild<QMUHttpServer *>();
        QVERIFY(server && server->isRunning());
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(peer.waitForConnected(5000));
        // A raw POST with a form-encoded body; Content-Length is the form's size, for example 7
        // for "reset=1". The reply is never read, because only the tray balloon is checked.
        peer.write("POST / HTTP/1.1\r\nHost: localhost\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(form.size()) + "\r\n\r\n" + form);
        QTRY_VERIFY(balloon());
        QVERIFY2(balloonText().contains(title), qPrintable(balloonText()));
    }

    // A start after a reset of the computer tells it in the tray, once.
    void resetFoundMessage()
    {
        // The record file is written before the window is built, so the reset it describes is
        // already there when the window starts.
        QDir().mkpath(ResetRecord::stateFolder());
        QFile record(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        resets::Entry start;
        // A start entry 120 s back with a boot id, followed by a reset entry at the same moment
        // with no boot, coming from the tray, naming kSerial and giving a cause.
        start.at = QDateTime::currentDateTimeUtc().addSecs(-120);
        start.boot = QStringLiteral("the-boot-before");
        resets::Entry reset = start;
        reset.action = resets::Action::Reset;
        reset.boot.clear();
        reset.source = resets::Source::Tray;
        reset.serial = kSerial;
        reset.cause = QStringLiteral("the tray");
        record.write(resets::toLine(start) + resets::toLine(reset));
        record.close();
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        // The recorder is created before the window, so a message sent while the window is built
        // or scanning is caught too.
        BalloonRecorder told;
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        QTRY_COMPARE(told.texts.size(), 1);
        // The expected text joins two parts with '|'; the second part names the watchdog by
        // serial, and the cause ends the text.
        QVERIFY2(told.texts.first().startsWith(QStringLiteral("The computer was reset|The computer "
                                                              "was reset by watchdog ") +
                                               kSerial),
                 qPrintable(told.texts.first()));
        QVERIFY(told.texts.first().endsWith(QStringLiteral(": reset command from the tray")));
    }

    void screenshots()
    {
        // Screenshots are taken only when the variable names a folder; otherwise grab() would have
        // nowhere to save to.
        if (qEnvironmentVariableIsEmpty("VARNAK_SCREENSHOTS"))
            QSKIP("VARNAK_SCREENSHOTS not set");
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // The window is placed at a fixed spot so the captures line up from run to run.
        w.move(100, 100);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(trayWidget(), 10000);
        // One good ping gives the window a live status before the first capture.
        QCOMPARE(MonitorFixture::ping(w), 1);
        grab(QStringLiteral("window"));

        auto *tool = w.findChild<QToolButton *>(QStringLiteral("cfgTool"));
        QMenu *menu = tool->menu();
        menu->popup(tool->mapToGlobal(QPoint(0, tool->height())));
        QTRY_VERIFY(menu->isVisible());
        // Of the cfgTool menu entries, only the Logging submenu entry is made active, so the
        // capture shows it highlighted.
        for (QAction *a : menu->actions()) {
            if (a->menu() && a->text() == QLatin1String("Logging"))
                menu->setActiveAction(a);
        }
        grab(QStringLiteral("settings-menu"));
        menu->hide();

        QMenu *trayMenu = trayOf(w)->contextMenu();
        trayMenu->popup(trayOf(w)->geometry().bottomLeft());
        QTRY_VERIFY(trayMenu->isVisible());
        grab(QStringLiteral("tray-menu"));
        trayMenu->hide();

        // The modal ones: grabbed while open, then closed.
        const QList<int> modal{Varnak::MenuAbout, Varnak::MenuLogSettings,
                               Varnak::MenuHttpSettings};
        const QStringList names{"about", "logger-settings", "web-settings"};
        for (int i = 0; i < modal.size(); ++i) {
            // The timer is set before each trigger and fires 800 ms later while the modal dialog
            // is open. It captures the dialog, then closes the active modal widget, so the trigger
            // below can return and the loop can go on to the next dialog.
            QTimer::singleShot(800, [&, i]() {
                grab(names.at(i));
                if (QWidget *m = QApplication::activeModalWidget())
                    m->close();
            });
            // A breadth-first search of the cfgTool menu and its submenus: entries that have a
            // submenu are queued for searching, and only entries whose data matches the id are
            // picked.
            QAction *a = nullptr;
            QList<QMenu *> menus{menu};
            while (!menus.isEmpty() && !a) {
                for (QAction *x : menus.takeFirst()->actions()) {
                    if (x->menu())
                        menus << x->menu();
                    else if (x->data().isValid() && x->data().toInt() == modal.at(i))
                        a = x;
                }
            }
            a->trigger();
        }

        fx.sim.unplugAll();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(MonitorFixture::ping(w), 0);
        QTRY_VERIFY(balloon());
        grab(QStringLiteral("notification"));
        closeBalloons();
        QTest::qWait(1200); // the orange blink is over: the tray shows the state
        grab(QStringLiteral("window-not-answering"));
        w.hide();

        // The same menu in Russian.
        QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru_RU"));
        varnakInitResources();
        std::unique_ptr<QTranslator> ru(QLang::install(qApp, nullptr, QStringLiteral("lang")));
        // The board was unplugged for the notification capture, so it is plugged again for the
        // Russian window to find.
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak r;
        QVERIFY(MonitorFixture::scan(r));
        r.move(100, 100);
        r.show();
        QCOMPARE(MonitorFixture::ping(r), 1);
        grab(QStringLiteral("window-ru"));
        auto *rtool = r.findChild<QToolButton *>(QStringLiteral("cfgTool"));
        rtool->menu()->popup(rtool->mapToGlobal(QPoint(0, rtool->height())));
        QTRY_VERIFY(rtool->menu()->isVisible());
        for (QAction *a : rtool->menu()->actions()) {
            // The language submenu is found by its shape instead of its translated text: it has a
            // submenu, no data, and exactly two entries.
            if (a->menu() && a->data().isNull() && a->menu()->actions().size() == 2)
                rtool->menu()->setActiveAction(a); // the language submenu
        }
        grab(QStringLiteral("settings-menu-ru"));
        rtool->menu()->hide();
        r.hide();
        {
            LogSetupDialog log;
            log.move(100, 100);
            log.show();
            HttpSetupDialog web;
            web.move(100, 300);
            web.show();
            grab(QStringLiteral("dialogs-ru"));
        }
        // The translator is taken out of the application here, and the unique_ptr deletes it when
        // the test returns.
        QCoreApplication::removeTranslator(ru.get());
    }
};

VARNAK_TEST_MAIN(TestTray)
#include "tst_tray.moc"
