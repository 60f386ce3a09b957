// Settings menu: entries and order, every identifier of the dispatch table
// with the settings it writes and the exit codes it leaves, the switch to the
// updater, the dialogs and boxes it opens.
#include "journal/qjournal.h"
#include "monitorfixture.h"
#include "testmain.h"
#include "tests/support/peer.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>

using hidsim::Device;

namespace
{

const QString kSerial = QStringLiteral("SN-MENU");

// Serial number of the simulated board in every test that plugs one. The journal line checked in
// loggingEnable and the list text checked in scanFindsNewBoard are both built from it.
QMenu *settingsMenu(Varnak &w)
{
    // Precondition: the window owns a tool button named "cfgTool" that carries the settings menu.
    // The result is used without a null check.
    return w.findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu();
}

// The entry of the settings menu (or one of its submenus) with an identifier.
QAction *entry(QMenu *menu, int id)
{
    // Depth-first walk. A submenu is searched before the entries that follow it in the same menu,
    // so the first match in menu order wins. Actions that hold a submenu are never matched
    // themselves.
    for (QAction *a : menu->actions()) {
        if (a->menu()) {
            if (QAction *inner = entry(a->menu(), id))
                return inner;
        } else if (a->data().isValid() && a->data().toInt() == id) {
            return a;
        }
    }
    // Null when no entry anywhere in the tree carries the identifier.
    return nullptr;
}
QAction *entry(Varnak &w, int id)
{
    // Searches the whole settings menu of a window, submenus included.
    return entry(settingsMenu(w), id);
}

// "text:id" per entry, "-" per separator, "[title]" ... "[/]" around submenus;
// a trailing "*" marks checkable entries and "+" checked ones.
QStringList layout(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        // The markers flatten the whole tree into one list, so a single QCOMPARE checks both order
        // and nesting.
        if (a->isSeparator()) {
            out << QStringLiteral("-");
        } else if (a->menu()) {
            out << QLatin1Char('[') + a->text() + QLatin1Char(']');
            // Recurses into the submenu, so nested entries appear between "[title]" and "[/]".
            out << layout(a->menu());
            out << QStringLiteral("[/]");
        } else {
            // An action titled "Scan" with data 8 gives "Scan:8". An action without data would
            // give ":0", because an invalid QVariant converts to 0.
            QString s = a->text() + QLatin1Char(':') + QString::number(a->data().toInt());
            // A checkable entry gets "+" when checked and "*" when not. For example, "Green
            // LED:4*" is the result when the GLED setting is stored as false.
            if (a->isCheckable())
                s += a->isChecked() ? QLatin1Char('+') : QLatin1Char('*');
            out << s;
        }
    }
    return out;
}

// Triggers an entry inside a running event loop and reports whether that
// loop was ended (within `waitMs`).
bool triggerEndsLoop(QAction *action, int waitMs = 4000)
{
    bool timedOut = false;
    // The trigger is queued with a zero timeout, so it runs only once exec() below has started the
    // loop. Its handler can then end that loop.
    QTimer::singleShot(0, action, &QAction::trigger);
    QTimer guard;
    guard.setSingleShot(true);
    // If the entry's handler never ends the loop, the guard quits it instead and sets timedOut, so
    // the return value can tell the two outcomes apart.
    QObject::connect(&guard, &QTimer::timeout, [&]() {
        timedOut = true;
        QCoreApplication::quit();
    });
    // The guard is a local object and stops when it is destroyed on return. A guard that has not
    // fired therefore cannot quit a later loop.
    guard.start(waitMs);
    // Blocks until either the entry's handler or the guard ends the application loop.
    qApp->exec();
    // For example, re-choosing the stored language with a 1500 ms guard leaves the loop running
    // until the guard fires, so this returns false.
    return !timedOut;
}

} // namespace

// Each test slot builds its own Varnak window after init() has reset the shared fixture. The
// fixture supplies the simulated boards, the journal paths and the settings.
class TestMenus : public QObject
{
    Q_OBJECT

    MonitorFixture fx;
    // Collects URLs passed to QDesktopServices for the "file" scheme instead of opening them.
    // viewJournal compares this list.
    QList<QUrl> opened;

public slots:
    // Invoked by name through the URL handler registered in initTestCase. It must therefore stay a
    // slot that can be looked up by that name.
    void openUrl(const QUrl &url) { opened << url; }

private slots:
    void initTestCase()
    {
        // For the rest of the run, every file URL opened through QDesktopServices is routed to
        // openUrl. Viewing the journal therefore opens nothing on the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }

    void init()
    {
        // Resets the fixture before each test, then clears the URL list so that URLs from an
        // earlier test cannot satisfy a later check.
        fx.reset();
        opened.clear();
        // Update checks go nowhere.
        QSettings().setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/"));
    }

    void settingsMenuLayout()
    {
        // Storing GLED false and StartHidden true makes the layout show "Green LED:4*" unticked
        // and "Hide at startup:18+" ticked. Every other checkable entry shows its default state.
        QSettings().setValue(QStringLiteral("Device/GLED"), false);
        QSettings().setValue(QStringLiteral("System/StartHidden"), true);
        Varnak w;
        // The identifiers do not follow menu order: Scan at the top is 8, and Exit at the bottom
        // is 9.
        QCOMPARE(layout(settingsMenu(w)), (QStringList{"Scan:8",
                                                       "[Logging]",
                                                       "Enable:0+",
                                                       "Settings:1",
                                                       "View:2",
                                                       "View All:3",
                                                       "[/]",
                                                       "Green LED:4*",
                                                       "Firmware Update:7",
                                                       "-",
                                                       "[Web Server]",
                                                       "Run:13*",
                                                       "Settings:14",
                                                       "[/]",
                                                       "[Language]",
                                                       "English:5+",
                                                       "Russian:6*",
                                                       "[/]",
                                                       "Autostat:16*",
                                                       "Hide at startup:18+",
                                                       "Check for Updates:15",
                                                       "-",
                                                       "About:17",
                                                       "Exit:9"}));
        // Without a tray (as here): no tray menu, and the window says so.
        QVERIFY(!w.hasTray());
    }

    // Ticked by the language part; English for anything else.
    void languageTick_data()
    {
        // "stored" is the value written to UI/Language. A null value leaves the key unset.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("russian");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("en_US") << "en_US" << false;
        QTest::newRow("de_DE") << "de_DE" << false;
        // These rows show that "ru_RU", a bare "ru" and "ru_UA" all tick Russian, while "de_DE"
        // falls back to English.
        QTest::newRow("ru_RU") << "ru_RU" << true;
        QTest::newRow("ru") << "ru" << true;
        QTest::newRow("ru_UA") << "ru_UA" << true;
    }
    void languageTick()
    {
        QFETCH(QString, stored);
        QFETCH(bool, russian);
        // The null row writes nothing, so the window's own default is tested. An empty string
        // would have been stored as a real value.
        if (!stored.isNull())
            QSettings().setValue(QStringLiteral("UI/Language"), stored);
        Varnak w;
        // Exactly one of the two language entries is ticked in every row.
        QCOMPARE(entry(w, Varnak::MenuRussian)->isChecked(), russian);
        QCOMPARE(entry(w, Varnak::MenuEnglish)->isChecked(), !russian);
    }

    // Entries 5 and 6 store their language and rebuild the window (code 1),
    // or do nothing when it is stored already.
    void languageSwitch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("rebuilds");
        QTest::addColumn<QString>("after");
        // Each row gives the stored language, the entry triggered, whether the loop must end with
        // code 1, and the value stored afterwards.
        QTest::newRow("ru -> English") << "ru_RU" << int(Varnak::MenuEnglish) << true << "en_US";
        QTest::newRow("en -> Russian") << "en_US" << int(Varnak::MenuRussian) << true << "ru_RU";
        QTest::newRow("English again") << "en_US" << int(Varnak::MenuEnglish) << false << "en_US";
        QTest::newRow("Russian again") << "ru_RU" << int(Varnak::MenuRussian) << false << "ru_RU";
        // German is not English, so choosing English from a German setting counts as a change and
        // rebuilds the window.
        QTest::newRow("German system, English")
            << "de_DE" << int(Varnak::MenuEnglish) << true << "en_US";
    }
    void languageSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(int, id);
        QFETCH(bool, rebuilds);
        QFETCH(QString, after);
        QSettings().setValue(QStringLiteral("UI/Language"), stored);
        Varnak w;
        // No handler writes 42, so if it survives, the entry left exitCode untouched.
        w.exitCode = 42;
        // Rows that must not rebuild get a shorter 1500 ms guard, because there the wait is
        // expected to run out.
        QCOMPARE(triggerEndsLoop(entry(w, id), rebuilds ? 4000 : 1500), rebuilds);
        QCOMPARE(w.exitCode, rebuilds ? 1 : 42);
        // For example, the "ru -> English" row starts from "ru_RU" and must end with "en_US"
        // stored.
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(), after);
    }

    void exitEndsWithZero()
    {
        Varnak w;
        // The marker 42 proves that the Exit entry itself writes the 0.
        w.exitCode = 42;
        QVERIFY(triggerEndsLoop(entry(w, Varnak::MenuExit)));
        QCOMPARE(w.exitCode, 0);
    }

    // Checkable entries that only store their state.
    void storedSwitches_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initial");
        // Each row gives the identifier, the settings key, and the state shown by a fresh window.
        // "Enable" starts ticked and "Hide at startup" starts unticked.
        QTest::newRow("Enable") << int(Varnak::MenuLogEnable) << "System/LogEnabled" << true;
        QTest::newRow("Hide at startup")
            << int(Varnak::MenuStartHidden) << "System/StartHidden" << false;
    }
    void storedSwitches()
    {
        QFETCH(int, id);
        QFETCH(QString, key);
        QFETCH(bool, initial);
        Varnak w;
        QAction *a = entry(w, id);
        QCOMPARE(a->isChecked(), initial);
        // Each trigger writes the key at once, with no dialog. A second trigger restores the first
        // state.
        a->trigger();
        QCOMPARE(QSettings().value(key).toBool(), !initial);
        a->trigger();
        QCOMPARE(QSettings().value(key).toBool(), initial);
    }

    // Logging off stops the journal at once; on, the very next line is written.
    void loggingEnable()
    {
        Varnak w;
        // Removes the journal after the window is built, so only lines from this test are counted.
        QFile::remove(fx.journalPath());
        // The first trigger turns logging off, since logging is on by default.
        entry(w, Varnak::MenuLogEnable)->trigger();
        QVERIFY(MonitorFixture::scan(w)); // would log "Detected watchdog"
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        // A new board is detected on this scan, yet the journal stays empty while logging is off.
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(fx.journalLines(), QStringList());
        // The second trigger turns logging back on.
        entry(w, Varnak::MenuLogEnable)->trigger();
        QVERIFY(MonitorFixture::scan(w));
        // Only the next scan's line is present, so nothing was kept back while logging was off.
        QCOMPARE(fx.journalLines(), QStringList{"Detected watchdog " + kSerial});
    }

    // "Green LED" is entry 4 of the menu itself and stays in step with the
    // window's LED button.
    void greenLed()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QAction *led = nullptr;
        // The entry is looked up by hand in the top-level menu only, not through entry(). This
        // proves it sits directly in the settings menu and not in a submenu.
        for (QAction *a : settingsMenu(w)->actions()) {
            if (!a->menu() && a->data().toInt() == 4 && a->data().isValid())
                led = a;
        }
        QVERIFY(led);
        // With nothing stored, the entry starts ticked.
        QVERIFY(led->isChecked());
        // Clears the records so that only the reports caused by the two toggles are compared
        // below.
        fx.sim.clearRecords();
        QCOMPARE(MonitorFixture::run(w, [&]() { led->trigger(); }), 1);
        // Unticking the entry stores GLED false and sends exactly one report to the board.
        QCOMPARE(QSettings().value(QStringLiteral("Device/GLED")).toBool(), false);
        QCOMPARE(fx.writes(), QStringList{"01 0e"});
        // A click on the window's LED button ticks the menu entry again and sends a second report,
        // so both controls drive the same state.
        QCOMPARE(MonitorFixture::run(
                     w, [&]() { QTest::mouseClick(MonitorFixture::led(w), Qt::LeftButton); }),
                 1);
        QVERIFY(led->isChecked());
        QCOMPARE(fx.writes(), (QStringList{"01 0e", "01 0f"}));
    }

    void scanFindsNewBoard()
    {
        Varnak w;
        // The first scan finds no board, so the list is empty.
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::list(w)->count(), 0);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        // The spy is created before the trigger, so a search that finishes quickly is not missed.
        QSignalSpy searched(w.monitor(), &BoardMonitor::searchFinished);
        entry(w, Varnak::MenuScan)->trigger();
        QVERIFY(searched.wait(MonitorFixture::kWait));
        // The newly found board is selected in the list under its serial.
        QCOMPARE(MonitorFixture::list(w)->currentText(), kSerial);
    }

    // "Firmware Update": 0x13 to a listed board, then code 2 and the end of
    // the pass after about a second, with no ping in between.
    void firmwareUpdate_data()
    {
        QTest::addColumn<bool>("board");
        QTest::newRow("board listed") << true;
        QTest::newRow("empty list") << false;
    }
    void firmwareUpdate()
    {
        QFETCH(bool, board);
        // Only the "board listed" row plugs a board. The other row checks the switch with an empty
        // list.
        if (board)
            fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Clears the records so that only the command sent by the entry is compared.
        fx.sim.clearRecords();
        QElapsedTimer clock;
        clock.start();
        // The entry must end the loop within 10 s, well above the expected second.
        QVERIFY(triggerEndsLoop(entry(w, Varnak::MenuFirmwareUpdate), 10000));
        // The switch waits at least about 900 ms before ending the loop. The measured time is
        // printed on failure.
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(w.exitCode, 2);
        // With an empty list nothing is written, yet the pass still ends with code 2.
        QCOMPARE(fx.writes(), board ? QStringList{"01 13"} : QStringList());
        // The request is journalled like every action command.
        QCOMPARE(fx.journalLines().contains(QStringLiteral("Reboot to DFU requested")), board);
        // The monitor has stopped polling by the time the loop ends.
        QVERIFY(!w.monitor()->isPolling());
    }

    // While the switch is pending, other entries do nothing: an Exit or a
    // language change cannot take the pass over.
    void switchPendingIgnoresMenu()
    {
        QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("en_US"));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // The four triggers are queued at 0, 100, 200 and 300 ms, all within the second before the
        // pending switch ends the loop.
        QTimer::singleShot(0, entry(w, Varnak::MenuFirmwareUpdate), &QAction::trigger);
        QTimer::singleShot(100, entry(w, Varnak::MenuExit), &QAction::trigger);
        QTimer::singleShot(200, entry(w, Varnak::MenuRussian), &QAction::trigger);
        QTimer::singleShot(300, entry(w, Varnak::MenuStartHidden), &QAction::trigger);
        QElapsedTimer clock;
        clock.start();
        // There is no guard here: only the switch is meant to end this loop.
        qApp->exec();
        QVERIFY(clock.elapsed() >= 900);
        // Code 2 from the switch, not Exit's 0, shows that Exit was ignored.
        QCOMPARE(w.exitCode, 2);
        // The Russian entry changed neither the stored language nor the ticks.
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(),
                 QStringLiteral("en_US"));
        QVERIFY(entry(w, Varnak::MenuEnglish)->isChecked());
        QVERIFY(!entry(w, Varnak::MenuStartHidden)->isChecked());
        // The StartHidden key was never written, not just written as false.
        QVERIFY(!QSettings().contains(QStringLiteral("System/StartHidden")));
    }

    // The switch timer dies with its window: a window destroyed within the
    // second does not end the next window's pass.
    void switchTimerBelongsToWindow()
    {
        {
            Varnak w;
            // Starts the switch's pending wait. The window is destroyed at the end of this block,
            // before the second has passed.
            entry(w, Varnak::MenuFirmwareUpdate)->trigger();
        }
        Varnak next;
        // Exit after 2.5 s is the only event meant to end this loop.
        QTimer::singleShot(2500, entry(next, Varnak::MenuExit), &QAction::trigger);
        next.exitCode = 42;
        QElapsedTimer clock;
        clock.start();
        qApp->exec();
        // An elapsed time of at least 2 s shows that the destroyed window's wait did not end the
        // loop first.
        QVERIFY(clock.elapsed() >= 2000);
        // Code 0 from Exit, not 2 from the switch.
        QCOMPARE(next.exitCode, 0);
    }

    void viewJournal_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("warning");
        // The warnings differ: "No log file" for View and "No log files" for View All.
        QTest::newRow("View, no file") << int(Varnak::MenuLogView) << false << "No log file";
        QTest::newRow("View All, no file")
            << int(Varnak::MenuLogViewAll) << false << "No log files";
        QTest::newRow("View") << int(Varnak::MenuLogView) << true << "";
        QTest::newRow("View All") << int(Varnak::MenuLogViewAll) << true << "";
    }
    void viewJournal()
    {
        QFETCH(int, id);
        QFETCH(bool, exists);
        QFETCH(QString, warning);
        Varnak w;
        // The folder exists either way; only the file decides.
        QFile::remove(fx.journalPath());
        QVERIFY(QDir(fx.logDir.path()).exists());
        if (exists) {
            QFile f(fx.journalPath());
            // An empty file is enough for the entry to count it as present.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (!exists) {
            // The answer must be set up before the trigger, because the box is modal and the
            // trigger does not return until it is answered.
            auto box = varnak::test::answerNextModal(QMessageBox::Ok);
            entry(w, id)->trigger();
            QVERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("varnak"));
            QCOMPARE(box->text, warning);
            // No URL is opened when the file is missing.
            QVERIFY(opened.isEmpty());
            return;
        }
        entry(w, id)->trigger();
        // With a file present, no box is left open.
        QVERIFY(!QApplication::activeModalWidget());
        // View opens the journal file itself, while View All opens its folder.
        const QString target = id == Varnak::MenuLogView ? fx.journalPath() : fx.logDir.path();
        // Exactly one URL is opened, and it is the absolute local path of the target.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath())});
    }

    // OK in the logger dialog stores and applies; Cancel changes nothing.
    void loggerSettings_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("stored");
        // Each row gives the dialog button to press and whether the values must be stored.
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << true;
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << false;
    }
    void loggerSettings()
    {
        QFETCH(int, button);
        QFETCH(bool, stored);
        Varnak w;
        // The dialog is modal and the trigger blocks until it closes. A 20 ms timer running inside
        // the dialog's own loop finds the dialog and fills it in.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&]() {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The poll stops first, so it cannot act on the dialog twice or on another modal
            // widget.
            poll.stop();
            // Sets 5 for the size and 2 for the backup count.
            dialog->findChild<QSpinBox *>(QStringLiteral("logSizeSpin"))->setValue(5);
            dialog->findChild<QSpinBox *>(QStringLiteral("logBkpSpin"))->setValue(2);
            dialog->findChild<QDialogButtonBox *>()
                ->button(QDialogButtonBox::StandardButton(button))
                ->click();
        });
        poll.start();
        entry(w, Varnak::MenuLogSettings)->trigger();
        QSettings settings;
        // Cancel stores nothing at all, not even the old values.
        QCOMPARE(settings.contains(QStringLiteral("System/LogSize")), stored);
        if (stored) {
            QCOMPARE(settings.value(QStringLiteral("System/LogSize")).toInt(), 5);
            QCOMPARE(settings.value(QStringLiteral("System/LogCount")).toInt(), 2);
        }
        auto *journal = w.findChild<QJournal *>();
        // The new limits are applied to the journal at once. Since 5 becomes 5 × 1048576 = 5242880
        // bytes, the size is in MiB. Cancel keeps the defaults of 128 MiB and 3 backups.
        QCOMPARE(journal->getMaxSize(), stored ? quint64(5 * 1048576) : quint64(128 * 1048576));
        QCOMPARE(journal->getBackupCount(), stored ? 2u : 3u);
    }

    // "Run" is ticked from the server's state after the click: a failed
    // listen does not look like success.
    void webServerRun_data()
    {
        QTest::addColumn<bool>("portFree");
        QTest::newRow("port free") << true;
        QTest::newRow("port taken") << false;
    }
    void webServerRun()
    {
        QFETCH(bool, portFree);
        QTcpServer blocker;
        // Port 0 lets the system choose a free port.
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        const quint16 port = blocker.serverPort();
        // Closing the server frees the port. In the "port taken" row, blocker keeps listening, so
        // the window's listen fails.
        if (portFree)
            blocker.close();
        // The window reads the port from HTTP/Port.
        QSettings().setValue(QStringLiteral("HTTP/Port"), port);
        Varnak w;
        QAction *run = entry(w, Varnak::MenuHttpRun);
        QVERIFY(!run->isChecked());
        run->trigger();
        // The wish to run is stored as true even when the listen fails.
        QCOMPARE(QSettings().value(QStringLiteral("HTTP/Run")).toBool(), true);
        // The tick follows whether the server actually listens.
        QCOMPARE(run->isChecked(), portFree);
        if (!portFree)
            return;
        // A second trigger stops the server and stores false.
        run->trigger();
        QCOMPARE(run->isChecked(), false);
        QCOMPARE(QSettings().value(QStringLiteral("HTTP/Run")).toBool(), false);
    }

    // The server settings dialog leaves "Run" ticked as the server runs.
    void webServerSettings()
    {
        // A free port, so the server can start as the window is built.
        QSettings().setValue(QStringLiteral("HTTP/Port"), varnak::test::freePort());
        QSettings().setValue(QStringLiteral("HTTP/Run"), true);
        Varnak w;
        QAction *run = entry(w, Varnak::MenuHttpRun);
        // The answer must be set up before the trigger, because the dialog is modal. Cancel closes
        // it without changes.
        auto seen = varnak::test::answerNextModal(QMessageBox::Cancel);
        entry(w, Varnak::MenuHttpSettings)->trigger();
        QVERIFY(seen->seen);
        // The modal widget opened is of class HttpSetupDialog.
        QCOMPARE(seen->className, QStringLiteral("HttpSetupDialog"));
        QCOMPARE(run->isChecked(), true);
    }

    // "Autostat" is ticked from the entry after the click; a write that
    // fails leaves it unticked.
    void autostart_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("cannot write") << false;
    }
    void autostart()
    {
        QFETCH(bool, writable);
        // The autostart folder lies under the directory named by XDG_CONFIG_HOME.
        const QString dir =
            QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart");
        // Removes both forms that an earlier row may have left: the folder and the blocking file.
        QDir(dir).removeRecursively();
        QFile::remove(dir);
        if (!writable) {
            // A file where the folder should be.
            QFile f(dir);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Varnak w;
        QAction *autostart = entry(w, Varnak::MenuAutostart);
        QVERIFY(!autostart->isChecked());
        autostart->trigger();
        // The tick and the entry file both follow whether the write succeeded.
        QCOMPARE(autostart->isChecked(), writable);
        QCOMPARE(QFileInfo::exists(dir + QStringLiteral("/TolsenVarnak.desktop")), writable);
        if (writable) {
            // A second trigger removes the entry file and unticks the entry.
            autostart->trigger();
            QVERIFY(!autostart->isChecked());
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/TolsenVarnak.desktop")));
        }
        // Removes the blocking file left by the "cannot write" row.
        QFile::remove(dir);
    }

    // An entry left by a moved executable is repaired when the window is
    // built, and then shown ticked.
    void autostartRepairedOnBuild()
    {
        const QString file = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                             QStringLiteral("/autostart/TolsenVarnak.desktop");
        // Creates the autostart folder if it is absent.
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The Exec line names a path other than the running executable's.
            f.write("[Desktop Entry]\nType=Application\nName=varnak\nExec=\"/old/place/varnak\"\n");
        }
        // Besides silencing the warning, this makes the test fail unless the warning is emitted.
        QTest::ignoreMessage(QtWarningMsg, "Application moved -> fixed autostart entry");
        Varnak w;
        // After the repair, the entry is shown ticked.
        QVERIFY(entry(w, Varnak::MenuAutostart)->isChecked());
        QFile::remove(file);
    }

    void about()
    {
        Varnak w;
        // The answer is set up before the trigger, because the box is modal.
        auto box = varnak::test::answerNextModal(QMessageBox::Ok);
        entry(w, Varnak::MenuAbout)->trigger();
        QVERIFY(box->seen);
        // The title carries the program's version.
        QCOMPARE(box->title, QStringLiteral("varnak 3.3.0"));
        QVERIFY(box->text.startsWith(
            QStringLiteral("Software for USB Watchdog Torva/Selk - 2018 devices control.<br>")));
        // Checks fragments rather than the whole text. QVERIFY2 names each fragment that is
        // missing.
        for (const char *part : {"\u00a9", "<a href=\"mailto:", "<br><br>Uses:<ul>",
                                 "(BSD-style license)", ">adwaita-icon-theme</a> (CC-BY-SA 3.0)",
                                 ">Material Icons</a> (Apache v2.0 License)"})
            QVERIFY2(box->text.contains(QString::fromUtf8(part)), part);
    }

    // The entry checks the feed stored in "Update/URL" and tells the outcome.
    void checkForUpdates()
    {
        // A feed with a single item of version 3.4.0, newer than the running 3.3.0.
        const QByteArray feed =
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
            "<item><sparkle:version>3.4.0</sparkle:version></item></channel></rss>";
        QTcpServer server;
        // A local server on a port chosen by the system.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, [&]() {
            QTcpSocket *s = server.nextPendingConnection();
            // The socket is the context object, so the connection goes away with the socket. The
            // reply is sent once request bytes arrive, whatever they say.
            connect(s, &QTcpSocket::readyRead, s, [s, feed]() {
                s->readAll();
                // Content-Length is taken from the feed size, and "Connection: close" ends the
                // exchange.
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(feed.size()) +
                         "\r\nConnection: close\r\n\r\n" + feed);
                s->disconnectFromHost();
            });
        });
        // Points the update check at this server, overriding the unreachable address set in
        // init().
        QSettings().setValue(
            QStringLiteral("Update/URL"),
            QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server.serverPort()));
        Varnak w;
        entry(w, Varnak::MenuCheckUpdates)->trigger();
        // The result box is a child of the window and is polled for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QMessageBox *>(), 20000);
        QCOMPARE(w.findChild<QMessageBox *>()->text(),
                 QStringLiteral("A newer version of varnak is available: 3.4.0 (you have 3.3.0)."));
    }

    // Show/Hide without a tray: a minimised window counts as hidden and is
    // restored, a shown one is minimised.
    void showHideWithoutTray()
    {
        Varnak w;
        w.show();
        QAction *showHide = nullptr;
        // The entry is in the tray menu only, which needs a tray; drive the
        // same dispatch through an action of our own.
        QAction own;
        // The identifier travels as the action's data, just as it does for the menu entries, so
        // cfg_action dispatches it in the same way.
        own.setData(int(Varnak::MenuShowHide));
        connect(&own, SIGNAL(triggered()), &w, SLOT(cfg_action()));
        showHide = &own;
        showHide->trigger();
        // QTRY_VERIFY is used because minimising takes effect asynchronously.
        QTRY_VERIFY(w.isMinimized());
        showHide->trigger();
        // The second trigger counts the minimised window as hidden and restores it.
        QTRY_VERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
    }

    void trayTestResets_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("journal");
        // Each row gives the identifier, the one report expected, and the two journal lines in
        // order.
        QTest::newRow("Test Reset") << int(Varnak::MenuTestReset) << "01 02"
                                    << QStringList{"System reset", "Reset requested"};
        QTest::newRow("Test Hard Reset")
            << int(Varnak::MenuTestHardReset) << "01 03"
            << QStringList{"System hard reset", "Hard reset requested"};
    }
    void trayTestResets()
    {
        QFETCH(int, id);
        QFETCH(QString, report);
        QFETCH(QStringList, journal);
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Clears the records and the journal, so only this command's output is compared.
        fx.sim.clearRecords();
        QFile::remove(fx.journalPath());
        QAction own;
        own.setData(id);
        connect(&own, SIGNAL(triggered()), &w, SLOT(cfg_action()));
        QCOMPARE(MonitorFixture::run(w, [&]() { own.trigger(); }), 1);
        // Exactly one report reaches the board.
        QCOMPARE(fx.writes(), QStringList{report});
        // The two journal lines are written in this order.
        QCOMPARE(fx.journalLines(), journal);
    }
};

VARNAK_TEST_MAIN(TestMenus)
#include "tst_menus.moc"
