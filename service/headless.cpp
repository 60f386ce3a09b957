#include "service/headless.h"

#include "base/qlang.h"
#include "base/settingsfile.h"
#include "base/settingsreload.h"
#include "device/wdgprotocol.h"
#include "guard/singleapphandler.h"
#include "health/healthguard.h"
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/listenretry.h"
#include "http/qmuhttpserver.h"
#include "journal/qjournal.h"
#include "monitor/boardmonitor.h"
#include "mqtt/mqttpublisher.h"
#include "notify/notifier.h"
#include "resets/resetrecord.h"
#include "resources/varnakresources.h"
#include "service/servicenotifier.h"
#include "service/termination.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTextStream>
#include <QTranslator>

#include <algorithm>

namespace varnak
{

namespace
{

Q_LOGGING_CATEGORY(lcHeadless, "varnak.headless", QtInfoMsg)

// The headless program's objects: the board (on its own thread), the
// journal, the web server, what systemd hears and the signal handling.
// Lives on the main thread for the whole run.
class HeadlessService : public QObject
{
    Q_OBJECT

public:
    HeadlessService()
    {
        journal = new QJournal(this, QString());
        monitor = new BoardMonitor(journal, this);
        server = new QMUHttpServer(this);
        listener = new ListenRetry(server, this);
        publisher = new mqtt::MqttPublisher(*monitor, this);
        notifier = new ServiceNotifier(this);
        termination = new Termination(this);
        events = new Notifier(ResetRecord::stateFolder(), this);

        notifier->watch(monitor);
        connect(listener, &ListenRetry::stateChanged, this, &HeadlessService::serverState);
        router = new HttpRouter(*monitor, journal, this);
        connect(server, &QMUHttpServer::newMessage, router, &HttpRouter::route);
        connect(monitor, &BoardMonitor::commandFinished, router, &HttpRouter::commandFinished);
        events->watch(monitor);
        connect(monitor, &BoardMonitor::stateChanged, publisher, &mqtt::MqttPublisher::refresh);
        connect(termination, &Termination::requested, this, &HeadlessService::stop);
        SettingsReload &reload = SettingsReload::instance();
        connect(termination, &Termination::reloadRequested, &reload, &SettingsReload::reload);
        connect(&reload, &SettingsReload::reloaded, this, &HeadlessService::apply);
    }

    // The board thread ends before the journal it writes to goes.
    ~HeadlessService() override
    {
        delete listener;
        delete publisher;
        delete server;
        delete router;
        delete monitor;
    }

    // Runs until SIGTERM or SIGINT; the exit code.
    int run()
    {
        QSettings settings;
        journal->configure(settings);
        journal->log(QCoreApplication::translate("Varnak", "Application started"));
        // Said, not fatal: the board is pinged on the defaults all the same.
        for (const QString &problem : settingsProblems())
            say(tr("The settings file cannot be read, running on the defaults: %1").arg(problem),
                true);
        if (!monitor->start()) {
            QTextStream(stderr) << tr("varnak: the HID layer cannot be initialised") << '\n';
            notifier->status(ServiceNotifier::boardStatus(*monitor));
            return 1;
        }
        runServer(settings);
        publisher->start();
        SettingsReload::instance().remember();
        const int code = QCoreApplication::exec();
        listener->stop();
        publisher->stop(); // "offline" before the pings end
        monitor->stop();
        return code;
    }

private:
    void runServer(const QSettings &settings)
    {
        if (settings.value(QLatin1String(http::kRunKey), http::kDefaultRun).toBool())
            listener->start();
        else
            listener->stop();
    }

    // A reload (SIGHUP): each group that changed is applied; the board
    // thread and its pings are not touched.
    void apply(const QList<SettingsReload::Change> &changes)
    {
        QSettings settings;
        if (SettingsReload::touches(changes, QStringLiteral("System")))
            journal->configure(settings);
        say(SettingsReload::describe(changes), false);
        // Where and whether it listens; the password and the host names are
        // read at each request, so connections in flight are kept for those.
        for (const char *key : {http::kRunKey, http::kPortKey, http::kAddressKey}) {
            const bool changed = std::any_of(changes.begin(), changes.end(), [key](const auto &c) {
                return c.key == QLatin1String(key);
            });
            if (changed) {
                runServer(settings);
                break;
            }
        }
        if (SettingsReload::touches(changes, QStringLiteral("Health")))
            monitor->healthChecks()->reload();
        if (SettingsReload::touches(changes, QStringLiteral("Notify")))
            events->reload();
        if (SettingsReload::touches(changes, QStringLiteral("MQTT")))
            publisher->reload();
    }

    void serverState(const QString &state)
    {
        notifier->setServerState(state);
        if (!state.isEmpty())
            say(state.left(1).toUpper() + state.mid(1), false);
    }

    // A line for the journal and the diagnostic output (the system journal
    // under systemd).
    void say(const QString &line, bool warning)
    {
        journal->log(line);
        if (warning)
            qCWarning(lcHeadless).noquote() << line;
        else
            qCInfo(lcHeadless).noquote() << line;
    }

    void stop(int signal)
    {
        const QString line = Termination::stoppedBy(signal);
        journal->log(line);
        qCInfo(lcHeadless, "%s", qPrintable(line));
        notifier->stopping();
        QCoreApplication::exit(0);
    }

    QJournal *journal;
    BoardMonitor *monitor;
    QMUHttpServer *server;
    ListenRetry *listener;
    HttpRouter *router;
    mqtt::MqttPublisher *publisher;
    ServiceNotifier *notifier;
    Termination *termination;
    Notifier *events; // the webhook's notifications
};

} // namespace

int runHeadless(QCoreApplication &app, const StartupOptions &options)
{
    // A later start hands over like a desktop start: "show" reaches the
    // running instance (which has no window to show) and this one ends; a
    // hand-over that fails ends with 1, as on the desktop.
    SingleAppHandler guard;
    if (!guard.claimInstance())
        return guard.sendMessage(QStringLiteral("show")) ? 0 : 1;
    varnakInitResources(); // the page template, the images, the translations
    QTextStream err(stderr);
    if (options.reset)
        resetSettingsOnTerminal(options.yes, err);
    // Only what the command line asks for is written: a service's settings
    // file may be one the program can only read (owned by root), and a
    // write that fails would hide every later change of the file from it.
    if (!options.lang.isEmpty())
        storeLanguage(options.lang);
    QTranslator *translator = QLang::install(&app, nullptr, QStringLiteral("lang"));
    int code = 0;
    {
        HeadlessService service;
        code = service.run();
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
    return code;
}

} // namespace varnak

#include "headless.moc"
