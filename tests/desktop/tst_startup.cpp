// Start-up: options, settings reset, language, the first window's visibility
// and the end when the HID layer is missing.
#include "desktop/hiddfu.h"
#include "desktop/startup.h"
#include "desktop/varnak.h"
#include "sim/simcontrol.h"
#include "sim/simdfu.h"
#include "testmain.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <unistd.h>

// Registers QMessageBox::StandardButton as a metatype, which QTest::addColumn and QFETCH need
// before resetSettings_data can hold a button per row.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace
{

// Ends each monitor window that start-up runs, once it has been built,
// with the next of the given mode codes, and notes whether it was visible.
struct WindowScript {
    // Consumed front to back, one code per new monitor window; the timer stops once the list
    // empties, so it must not be empty when passed in.
    QList<int> codes;
    // One entry per window that was ended, in order, so its size also counts the windows start-up
    // built.
    QList<bool> visible;
    // Taken from the button's own hidden flag, which does not depend on whether the window itself
    // is shown yet.
    QList<bool> testButtonShown;
};

// A script whose window never came must not end a later test's window.
constexpr char kScriptName[] = "windowScript";

// Polls the top-level widgets every 20 ms from a timer parented to qApp, so the timer lives on
// while runStartup blocks in the event loop, and cleanup can find it by its object name. The
// returned script is shared with the lambda, so its notes stay readable after runStartup returns.
// Example: with {1, 0}, the first window gets code 1 and the loop quits; the window start-up
// builds next gets 0 and the timer stops and deletes itself.
std::shared_ptr<WindowScript> endWindows(const QList<int> &codes)
{
    auto script = std::make_shared<WindowScript>();
    script->codes = codes;
    auto *poll = new QTimer(qApp);
    poll->setObjectName(QLatin1String(kScriptName));
    poll->setInterval(20);
    // A QPointer turns null when its window is deleted, so a later window is never mistaken for
    // the one already ended, while a window still listed after quit() is skipped rather than ended
    // twice.
    auto last = std::make_shared<QPointer<Varnak>>();
    // Using poll as the context object disconnects the lambda when the timer is deleted.
    QObject::connect(poll, &QTimer::timeout, poll, [=]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<Varnak *>(w);
            // Dialogs and other top-level widgets are passed over; only a Varnak window not yet
            // handled is ended.
            if (!window || window == last->data())
                continue;
            *last = window;
            script->visible << window->isVisible();
            script->testButtonShown
                << !window->findChild<QPushButton *>(QStringLiteral("testButton"))->isHidden();
            // The codes run out only after the last window, because the timer stops as soon as the
            // list is empty; the tests read this code back as start-up's next step (1 builds
            // another window, 2 enters the updater, 0 ends with 0).
            window->exitCode = script->codes.takeFirst();
            // Ends the event loop that runStartup runs, so start-up can act on the exit code just
            // set.
            QCoreApplication::quit();
            if (script->codes.isEmpty()) {
                poll->stop();
                // deleteLater rather than delete, because this runs inside the timer's own timeout
                // slot.
                poll->deleteLater();
            }
            return;
        }
    });
    poll->start();
    return script;
}

// Ends the first updater window once it is connected to a DFU device, with
// the given mode code; notes its product string and developer mode.
struct UpdaterScript {
    // Stays false when no connected updater window appeared, which lets a test tell "never came"
    // apart from an empty product string.
    bool seen = false;
    QString product;
    // Records whether the window's aboutTool child carries its own hidden flag.
    bool aboutHidden = false;
};

// Works like endWindows, but ends only the first HIDDfu window whose controlWidget is enabled,
// then stops and deletes the timer after that single window.
std::shared_ptr<UpdaterScript> endUpdater(int code)
{
    auto script = std::make_shared<UpdaterScript>();
    auto *poll = new QTimer(qApp);
    poll->setObjectName(QLatin1String(kScriptName));
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [=]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<HIDDfu *>(w);
            // A window whose controlWidget is still disabled is looked at again on the next 20 ms
            // tick.
            if (!window ||
                !window->findChild<QWidget *>(QStringLiteral("controlWidget"))->isEnabled())
                continue;
            script->seen = true;
            script->product = window->dfuProduct;
            script->aboutHidden =
                window->findChild<QWidget *>(QStringLiteral("aboutTool"))->isHidden();
            window->exitCode = code;
            QCoreApplication::quit();
            poll->stop();
            poll->deleteLater();
            return;
        }
    });
    poll->start();
    return script;
}

} // namespace

// Each test runs varnak::runStartup on the shared qApp, which blocks until its windows finish, so
// timers started beforehand end those windows from inside the event loop.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Deletes script timers still attached directly to qApp, for example when a window never came,
    // so leftover codes cannot end a window in the next test.
    void cleanup()
    {
        for (QTimer *script :
             qApp->findChildren<QTimer *>(QLatin1String(kScriptName), Qt::FindDirectChildrenOnly))
            delete script;
    }

    // Every test starts with empty settings and a simulator holding one plugged device ("b",
    // serial "SN1") whose HID initialisation succeeds.
    void init()
    {
        QSettings().clear();
        sim.unplugAll();
        sim.setInitFails(false);
        sim.plug(hidsim::Device::torva(QStringLiteral("b"), QStringLiteral("SN1")));
    }

    // Builds the parser the way start-up does and checks that each listed option and its
    // description appear in the help text.
    void helpText()
    {
        QCommandLineParser parser;
        varnak::addOptions(parser);
        const QString help = parser.helpText();
        for (const char *expected :
             {"-v, --version", "-h, --help", "--lang <lang>", "Set UI language to <lang>", "--dfu",
              "Run in DFU mode", "--reset, -r", "Reset all settings"})
            QVERIFY2(help.contains(QLatin1String(expected)), expected);
        // The developer option is left out of the help text, and so is the word developer.
        QVERIFY(!help.contains(QLatin1String("tabrox")));
        QVERIFY(!help.contains(QLatin1String("developer")));
        // Hidden, but accepted.
        QVERIFY(parser.parse({QStringLiteral("varnak"), QStringLiteral("--tabrox")}));
        // Parsing succeeds and marks the option as set, although the help never lists it.
        QVERIFY(parser.isSet(QStringLiteral("tabrox")));
    }

    void developerModeShowsTestButton_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("shown");
        QTest::newRow("plain") << QStringList{"varnak"} << false;
        QTest::newRow("tabrox") << QStringList{"varnak", "--tabrox"} << true;
    }

    // A single window ended with code 0; its test button must be shown only in the tabrox row.
    void developerModeShowsTestButton()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, shown);
        auto script = endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, args), 0);
        QCOMPARE(script->testButtonShown, QList<bool>{shown});
    }

    void resetSettings_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("yes") << QMessageBox::Yes << true;
        QTest::newRow("no") << QMessageBox::No << false;
    }

    // Stores two settings, then starts with -r, which asks before clearing.
    void resetSettings()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, cleared);
        QSettings().setValue(QStringLiteral("Device/GLED"), false);
        QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru_RU"));

        // Yes draws two boxes, the question and then the "cleared" notice, which is answered with
        // Ok; No draws only the question, so only one answer is queued.
        auto boxes = varnak::test::answerModals(
            cleared ? QList<QMessageBox::StandardButton>{answer, QMessageBox::Ok}
                    : QList<QMessageBox::StandardButton>{answer});
        auto script = endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {QStringLiteral("varnak"), QStringLiteral("-r")}), 0);

        // The box count shows that no notice followed a No.
        QCOMPARE(boxes->size(), cleared ? 2 : 1);
        QCOMPARE(boxes->at(0).title, QStringLiteral("Reset settings"));
        QCOMPARE(boxes->at(0).text,
                 QStringLiteral("Are you sure you want to reset <b>all</b> "
                                "settings?<br>This operation cannot be undone!"));
        if (cleared)
            QCOMPARE(boxes->at(1).text, QStringLiteral("Settings have been cleared"));
        QSettings settings;
        // The stored Device/GLED key remains only when the reset was declined.
        QCOMPARE(settings.contains(QStringLiteral("Device/GLED")), !cleared);
        // The language is written again after a reset, from the system locale.
        QCOMPARE(settings.value(QStringLiteral("UI/Language")).toString(),
                 cleared ? QLocale::system().name() : QStringLiteral("ru_RU"));
        // In both rows start-up goes on to open exactly one monitor window after the question.
        QCOMPARE(script->visible.size(), 1);
    }

    // With a display, --yes answers the question too: no box, cleared.
    void resetWithYesOption()
    {
        QSettings().setValue(QStringLiteral("Device/GLED"), false);
        // A box would be noted and closed (lives only for this test).
        bool boxShown = false;
        // A local timer that closes any modal it finds, so a stray box would be noted and closed
        // instead of blocking the run.
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&boxShown]() {
            if (QWidget *box = QApplication::activeModalWidget()) {
                boxShown = true;
                box->close();
            }
        });
        watch.start();
        auto script = endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--reset", "--yes"}), 0);
        QVERIFY(!boxShown);
        QVERIFY(!QSettings().contains(QStringLiteral("Device/GLED")));
        QCOMPARE(script->visible.size(), 1);
    }

    // Checks that --lang is stored, and that a second start with no option leaves the stored value
    // alone.
    void languageOption()
    {
        // The script is not kept: its timer, parented to qApp, still ends the window and deletes
        // itself after its one code.
        endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--lang", "ru_RU"}), 0);
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(),
                 QStringLiteral("ru_RU"));
        // A later run without the option keeps it.
        endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(),
                 QStringLiteral("ru_RU"));
    }

    // The stored language holds from the very first window, and the Language
    // menu's entries rebuild the window in the language they choose.
    void languageMenuRebuildsWindow()
    {
        QSettings().setValue(QStringLiteral("UI/Language"), QStringLiteral("ru_RU"));
        // Collects the reset button text and the settings entry text of each window in turn, to
        // show which language each window was built in.
        struct Seen {
            QStringList reset, settingsEntry;
        };
        auto seen = std::make_shared<Seen>();
        // Each window: note its texts, then choose the next language or end.
        const QList<int> choices{Varnak::MenuEnglish, Varnak::MenuRussian, -1};
        auto step = std::make_shared<int>(0);
        auto last = std::make_shared<QPointer<Varnak>>();
        auto *poll = new QTimer(qApp);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, poll, [=]() {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<Varnak *>(w);
                if (!window || window == last->data())
                    continue;
                *last = window;
                seen->reset
                    << window->findChild<QPushButton *>(QStringLiteral("resetButton"))->text();
                // The Language and settings entries sit in the cfgTool button's menu, possibly
                // inside submenus.
                QMenu *menu = window->findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu();
                QAction *choice = nullptr;
                // Walks the menu tree breadth-first: a submenu is queued, the settings entry's
                // text is noted, and the action whose data matches this step's choice is kept.
                QList<QMenu *> menus{menu};
                while (!menus.isEmpty()) {
                    for (QAction *a : menus.takeFirst()->actions()) {
                        if (a->menu())
                            menus << a->menu();
                        else if (a->data().isValid() &&
                                 a->data().toInt() == Varnak::MenuLogSettings)
                            seen->settingsEntry << a->text();
                        else if (a->data().isValid() && a->data().toInt() == choices.at(*step))
                            choice = a;
                    }
                }
                // Reads this step's choice and then moves on; a negative choice ends the run
                // instead of picking a language.
                if (choices.at((*step)++) < 0) {
                    window->exitCode = 0;
                    QCoreApplication::quit();
                    poll->stop();
                    poll->deleteLater();
                } else {
                    QVERIFY(choice);
                    // Triggering the language entry makes start-up build a new window, which the
                    // next tick finds because it differs from last.
                    choice->trigger();
                }
                return;
            }
        });
        poll->start();
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(seen->reset, (QStringList{QStringLiteral("Сброс"), QStringLiteral("Reset"),
                                           QStringLiteral("Сброс")}));
        QCOMPARE(seen->settingsEntry,
                 (QStringList{QStringLiteral("Настройки"), QStringLiteral("Settings"),
                              QStringLiteral("Настройки")}));
        // The stored language is the one chosen last, Russian.
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(),
                 QStringLiteral("ru_RU"));
    }

    void languageFromSystemWhenAbsent()
    {
        endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        // With no stored language, start-up stores the system locale's name.
        QCOMPARE(QSettings().value(QStringLiteral("UI/Language")).toString(),
                 QLocale::system().name());
    }

    void startHiddenOnlyFirstWindow_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("firstVisible");
        // Tests run without a tray: a window hidden there could never be
        // reached, so "Hide at startup" is not honoured (tray_test covers it
        // with a tray).
        QTest::newRow("StartHidden, no tray") << true << true;
        QTest::newRow("shown") << false << true;
    }

    void startHiddenOnlyFirstWindow()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, firstVisible);
        QSettings().setValue(QStringLiteral("System/StartHidden"), hidden);
        // Code 1 (as after a language change) builds a second window.
        auto script = endWindows({1, 0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(script->visible, QList<bool>({firstVisible, true}));
    }

    // With the program running, a second start (a real process) hides and
    // shows its window through the guard.
    void secondStartReachesWindow()
    {
        // A real helper process at VARNAK_INSTANCE_PROBE sends "hide" and then "show" to this
        // running instance, while the timer advances step by step.
        QProcess probe;
        const QString probePath = QStringLiteral(VARNAK_INSTANCE_PROBE);
        QList<bool> visibleAfter;
        int step = 0;
        QPointer<Varnak> window;
        QTimer poll;
        poll.setInterval(20);
        QElapsedTimer clock;
        clock.start();
        // Step 0 waits for the window to be shown and sends hide; step 1 waits for the probe to
        // finish and the window to be hidden; step 2 sends show and waits again. Requiring idle
        // ties each change to a probe that has finished.
        connect(&poll, &QTimer::timeout, [&]() {
            if (!window) {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    if (auto *v = qobject_cast<Varnak *>(w))
                        window = v;
                }
            }
            if (!window)
                return;
            const bool idle = probe.state() == QProcess::NotRunning;
            // Without a tray (as here) "hide" minimises.
            const bool shown = window->isVisible() && !window->isMinimized();
            if (step == 0 && shown) {
                probe.start(probePath, {QStringLiteral("varnak"), QStringLiteral("hide")});
                step = 1;
            } else if (step == 1 && idle && !shown) {
                visibleAfter << false;
                probe.start(probePath, {QStringLiteral("varnak"), QStringLiteral("show")});
                step = 2;
            } else if (step == 2 && idle && shown) {
                visibleAfter << true;
                step = 3;
            }
            // The 30000 ms limit ends the run anyway, leaving visibleAfter short so the comparison
            // below fails rather than the test hanging.
            if (step == 3 || clock.elapsed() > 30000) {
                poll.stop();
                window->exitCode = 0;
                QCoreApplication::quit();
            }
        });
        poll.start();
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(visibleAfter, (QList<bool>{false, true}));
        // The exit code of the last probe run, the show request.
        QCOMPARE(probe.exitCode(), 0);
    }

    // With the window hidden, closing a dialog does not end the program.
    void closedDialogKeepsHiddenProgram()
    {
        bool stillRunning = false;
        QPointer<Varnak> window;
        QTimer poll;
        poll.setInterval(20);
        // Once the window is found, polling stops, the window is hidden and About is opened from
        // the cfgTool menu. If closing that box ended the program, runStartup would return before
        // the 1500 ms timer, leaving stillRunning false.
        connect(&poll, &QTimer::timeout, [&]() {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *v = qobject_cast<Varnak *>(w))
                    window = v;
            }
            if (!window)
                return;
            poll.stop();
            window->exitCode = 0;
            window->hide();
            QAction *about = nullptr;
            for (QAction *a :
                 window->findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu()->actions()) {
                if (a->data().toInt() == Varnak::MenuAbout && a->data().isValid())
                    about = a;
            }
            varnak::test::answerNextModal(QMessageBox::Ok);
            // Triggered on a later turn of the event loop, so the box opens after this slot has
            // returned; its queued Ok closes it.
            QTimer::singleShot(0, about, &QAction::trigger);
            QTimer::singleShot(1500, window, [&]() {
                stillRunning = true;
                QCoreApplication::quit();
            });
        });
        poll.start();
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QVERIFY(stillRunning);
    }

    // SIGTERM and SIGINT end the window program with 0 and a journal line.
    void signalEndsTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("line");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "Stopped by signal SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "Stopped by signal SIGINT";
    }

    void signalEndsTheProgram()
    {
        QFETCH(int, signal);
        QFETCH(QString, line);
        QTemporaryDir logDir;
        QSettings settings;
        // Journal lines without timestamps go to a temporary directory, so the file can be
        // searched for the exact text.
        settings.setValue(QStringLiteral("System/LogEnabled"), true);
        settings.setValue(QStringLiteral("System/LogTimestamp"), false);
        settings.setValue(QStringLiteral("System/LogDirectory"), logDir.path());
        // Writes the settings to storage before start-up reads them.
        settings.sync();
        bool sent = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&]() {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // The signal is sent only once, and only after a monitor window is visible, so the
                // handler runs while the window program is up.
                if (!sent && qobject_cast<Varnak *>(w) && w->isVisible()) {
                    sent = true;
                    ::kill(getpid(), signal);
                }
            }
        });
        poll.start();
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QVERIFY(sent);
        QFile journal(logDir.filePath(QStringLiteral("varnak.log")));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(journal.readAll());
        QVERIFY2(text.contains(line), qPrintable(text));
    }

    // A start while another instance runs shows that one and ends with 0,
    // without a window and without acting on its options.
    void laterStartHandsOver()
    {
        // The probe prints "first" once it is running as the first instance; only after that can
        // this process's start be the second one.
        QProcess first;
        first.start(QStringLiteral(VARNAK_INSTANCE_PROBE), {QStringLiteral("varnak")});
        QVERIFY(first.waitForReadyRead(20000));
        QCOMPARE(first.readLine(), QByteArray("first\n"));
        // Start-up here hands over and returns 0 without opening a window.
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--lang", "xx_YY"}), 0);
        // Settings were cleared in init, so the missing key shows that --lang was not acted on.
        QVERIFY(!QSettings().contains(QStringLiteral("UI/Language")));
        QTRY_VERIFY(first.canReadLine());
        // The running instance reports the show request it received.
        QCOMPARE(first.readLine(), QByteArray("msg:show\n"));
        first.kill();
        first.waitForFinished();
    }

    // The simulator fails HID initialisation: one box answered with Ok, the warning is expected,
    // and start-up returns 1.
    void hidInitFailureEndsWithOne()
    {
        sim.setInitFails(true);
        auto box = varnak::test::answerNextModal(QMessageBox::Ok);
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 1);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("varnak"));
        QCOMPARE(box->text,
                 QStringLiteral("A problem has been detected. The applictaion will be closed."));
    }

    // --dfu runs the updater first; its code 1 leads to the monitor window.
    void dfuOptionRunsTheUpdater()
    {
        // Silences the DFU category's warnings for this test; the filter is reset to none at the
        // end.
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
        // A DFU device is plugged next to the default one, so the updater finds something to
        // connect to.
        sim.plug(hidsim::dfuDevice(QStringLiteral("d"), QStringLiteral("SN9")));
        // The updater is ended with 1, after which start-up opens the monitor window, ended with
        // 0.
        auto updater = endUpdater(1);
        auto monitors = endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--dfu"}), 0);
        QVERIFY(updater->seen);
        QCOMPARE(updater->product, QStringLiteral("WDG DFU"));
        QVERIFY(updater->aboutHidden);
        QCOMPARE(monitors->visible, QList<bool>{true});
        QLoggingCategory::setFilterRules(QString());
    }

    // No DFU device: the search is given up and the program ends.
    void dfuSearchGivenUpEnds()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
        // Cancel answers the search's progress dialog and Ok the "no device" box that follows.
        auto boxes = varnak::test::answerModals({QMessageBox::Cancel, QMessageBox::Ok}, 20000);
        auto monitors = endWindows({0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--dfu"}), 0);
        QCOMPARE(boxes->size(), 2);
        QCOMPARE(boxes->at(0).className, QStringLiteral("QProgressDialog"));
        QCOMPARE(boxes->at(1).text, QStringLiteral("No DFU capable USB device available"));
        // No monitor window came, so this script keeps its unused code until cleanup deletes its
        // timer.
        QVERIFY(monitors->visible.isEmpty());
        QLoggingCategory::setFilterRules(QString());
    }

    // Entered from the monitor's "Firmware Update" (code 2), an updater that
    // finds no DFU device goes back to the monitor window instead of ending
    // the program (and with it the pings).
    void menuUpdaterGivenUpReturnsToMonitor()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
        auto boxes = varnak::test::answerModals({QMessageBox::Cancel, QMessageBox::Ok}, 20000);
        // Code 2 sends the first monitor to the updater; once its search is given up, a second
        // monitor window comes and is ended with 0.
        auto monitors = endWindows({2, 0});
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(boxes->size(), 2);
        QCOMPARE(boxes->at(1).text, QStringLiteral("No DFU capable USB device available"));
        QCOMPARE(monitors->visible.size(), 2);
        QLoggingCategory::setFilterRules(QString());
    }

    // The updater cannot start: its box, then the monitor window (which here
    // fails too, as the HID layer is gone for both).
    void dfuWithoutHidLayer()
    {
        // HID initialisation fails for both the updater and the monitor, so two boxes and two
        // warnings are expected, and start-up returns 1.
        sim.setInitFails(true);
        auto boxes = varnak::test::answerModals({QMessageBox::Ok, QMessageBox::Ok});
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--dfu"}), 1);
        QCOMPARE(boxes->size(), 2);
        QCOMPARE(boxes->at(0).title, QStringLiteral("varnak DFU"));
        QCOMPARE(boxes->at(0).text,
                 QStringLiteral("A problem with the Updater application has been detected. The "
                                "applictaion will be closed."));
        QCOMPARE(boxes->at(1).title, QStringLiteral("varnak"));
    }

private:
    // One simulated HID layer shared by every test; init resets it before each one.
    hidsim::Controller sim;
};

VARNAK_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
