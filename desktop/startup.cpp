#include "desktop/startup.h"

#include "base/identity.h"
#include "base/qlang.h"
#include "base/settingsreload.h"
#include "cli/cliflash.h"
#include "desktop/hiddfu.h"
#include "desktop/varnak.h"
#include "dfu/dfuprotocol.h"
#include "guard/singleapphandler.h"
#include "http/qmuhttpserver.h"
#include "journal/qjournal.h"
#include "service/servicenotifier.h"
#include "service/termination.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

namespace varnak
{

namespace
{

// Mode codes left by the windows in their exitCode; any value other than
// these two (the windows use 1) runs the monitor window next.
constexpr int kModeQuit = 0;
constexpr int kModeMonitor = 1;
constexpr int kModeUpdater = 2;

void resetSettings()
{
    const auto answer = QMessageBox::question(
        nullptr, QStringLiteral("Reset settings"),
        QStringLiteral("Are you sure you want to reset <b>all</b> settings?<br>"
                       "This operation cannot be undone!"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QSettings().clear();
    QMessageBox::information(nullptr, QStringLiteral("Reset settings"),
                             QStringLiteral("Settings have been cleared"), QMessageBox::Ok);
}

} // namespace

int runStartup(QApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    const StartupOptions options = parseOptions(parser, arguments);
    QTextStream err(stderr);
    if (misusedOptions(options, err))
        return CommandLineFlash::UsageError;

    // A later start hands over to the running instance and ends; none of its
    // other options take effect. The guard lives across every window.
    SingleAppHandler guard;
    if (!guard.claimInstance())
        return guard.sendMessage(QStringLiteral("show")) ? 0 : 1; // 1: it did not answer

    // The monitor window hides instead of closing and message boxes may close
    // while it is hidden: only the menus' "Exit" ends the program.
    app.setQuitOnLastWindowClosed(false);

    if (options.reset) {
        if (options.yes)
            QSettings().clear();
        else
            resetSettings();
    }
    storeLanguage(options.lang);

    // Under systemd (a graphical-session unit) the monitor core reports as
    // in the headless mode; elsewhere the notifier does nothing.
    ServiceNotifier notifier;
    // SIGTERM and SIGINT end the window whose loop runs with code 0, after
    // a journal line; the updater's window waits for a flash in progress as
    // when it is destroyed.
    Termination termination;
    int *runningExitCode = nullptr;
    QJournal *runningJournal = nullptr;
    bool stopped = false;
    // SIGHUP: the settings are read anew; the running window's journal and
    // web server take theirs, the pings go on.
    SettingsReload &reload = SettingsReload::instance();
    QObject::connect(&termination, &Termination::reloadRequested, &reload, &SettingsReload::reload);
    QMUHttpServer *runningServer = nullptr;
    QObject::connect(
        &reload, &SettingsReload::reloaded, &app,
        [&](const QList<SettingsReload::Change> &changes) {
            QSettings settings;
            const QString line = SettingsReload::describe(changes);
            if (runningJournal) {
                if (SettingsReload::touches(changes, QStringLiteral("System")))
                    runningJournal->configure(settings);
                runningJournal->log(line);
            }
            qInfo("%s", qPrintable(line));
            if (runningServer && SettingsReload::touches(changes, QStringLiteral("HTTP"))) {
                if (settings.value(QLatin1String(http::kRunKey), http::kDefaultRun).toBool())
                    runningServer->start();
                else
                    runningServer->stop();
            }
        });
    QObject::connect(&termination, &Termination::requested, &app, [&](int signal) {
        const QString line = Termination::stoppedBy(signal);
        if (runningJournal)
            runningJournal->log(line);
        qInfo("%s", qPrintable(line));
        if (runningExitCode)
            *runningExitCode = kModeQuit;
        stopped = true;
        QCoreApplication::exit(0);
    });

    int mode = options.dfu ? kModeUpdater : kModeQuit;
    bool firstMonitor = true;
    // Set when the monitor's "Firmware Update" leads to the updater (not for
    // a --dfu start): the updater pass hands it to the updater window, whose
    // giving up on its device search then leaves 1 (back to the monitor, so
    // pings, journal and web server go on) instead of 0.
    bool updaterFromMenu = false;
    // A failed flash leaves the board with an incomplete image; the next
    // updater window must not launch it back when closed.
    bool incompleteImage = false;
    for (;;) {
        QTranslator *translator = QLang::install(&app, nullptr, QStringLiteral("lang"));

        if (mode == kModeUpdater) {
            HIDDfu updater;
            updater.set_developer_mode(options.developer);
            updater.setAboutVisible(false);
            updater.setReturnToMonitor(updaterFromMenu);
            updater.setIncompleteImage(incompleteImage);
            updater.dfuProduct = QString::fromLatin1(dfu::kProduct);
            if (updater.startDfuSearch()) {
                updater.show();
                runningExitCode = &updater.exitCode;
                app.exec();
                runningExitCode = nullptr;
                mode = updater.exitCode;
                incompleteImage = updater.hasIncompleteImage();
            } else {
                QMessageBox::critical(nullptr, QStringLiteral("varnak DFU"),
                                      QStringLiteral("A problem with the Updater application has "
                                                     "been detected. The applictaion will be "
                                                     "closed."),
                                      QMessageBox::Ok);
                // On to the monitor window; the translator goes at the end of
                // this pass like in every other.
                mode = kModeMonitor;
            }
        } else {
            Varnak window;
            if (!window.wdg_scan()) {
                QMessageBox::critical(nullptr, QStringLiteral("varnak"),
                                      QStringLiteral("A problem has been detected. The "
                                                     "applictaion will be closed."),
                                      QMessageBox::Ok);
                QCoreApplication::removeTranslator(translator);
                delete translator;
                return 1;
            }
            // Only monitor windows hear "show"/"hide"; a start while the
            // updater runs reaches no window.
            QObject::connect(&guard, &SingleAppHandler::incomingMessage, &window, &Varnak::message);
            window.set_developer_mode(options.developer);
            notifier.watch(window.monitor());
            // The window owns the journal (a child of it).
            runningJournal = window.findChild<QJournal *>();
            runningServer = window.findChild<QMUHttpServer *>();
            reload.remember();
            runningExitCode = &window.exitCode;
            // "Hide at startup" only where the tray can bring the window
            // back; without one the program would run out of reach.
            if (!firstMonitor || !window.hasTray() ||
                !QSettings().value(QLatin1String(kStartHiddenKey), kStartHiddenDefault).toBool())
                window.show();
            app.exec();
            runningExitCode = nullptr;
            runningJournal = nullptr;
            runningServer = nullptr;
            firstMonitor = false;
            mode = window.exitCode;
            updaterFromMenu = mode == kModeUpdater;
        }

        QCoreApplication::removeTranslator(translator);
        delete translator;
        if (mode == kModeQuit || stopped) {
            notifier.stopping();
            return 0;
        }
    }
}

} // namespace varnak
