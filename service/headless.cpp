#include "service/headless.h"

#include "base/qlang.h"
#include "device/wdgprotocol.h"
#include "guard/singleapphandler.h"
#include "http/httpclient.h"
#include "http/qmuhttpserver.h"
#include "http/statuspage.h"
#include "journal/qjournal.h"
#include "monitor/boardmonitor.h"
#include "mqtt/mqttpublisher.h"
#include "resources/varnakresources.h"
#include "service/servicenotifier.h"
#include "service/termination.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTextStream>
#include <QTranslator>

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
        publisher = new mqtt::MqttPublisher(*monitor, this);
        notifier = new ServiceNotifier(this);
        termination = new Termination(this);

        notifier->watch(monitor);
        connect(monitor, &BoardMonitor::stateChanged, publisher, &mqtt::MqttPublisher::refresh);
        connect(server, &QMUHttpServer::newMessage, this,
                [this](HttpClient *client) { StatusPage::handle(client, *monitor); });
        connect(termination, &Termination::requested, this, &HeadlessService::stop);
    }

    // The board thread ends before the journal it writes to goes.
    ~HeadlessService() override
    {
        delete publisher;
        delete server;
        delete monitor;
    }

    // Runs until SIGTERM or SIGINT; the exit code.
    int run()
    {
        QSettings settings;
        journal->configure(settings);
        journal->log(QCoreApplication::translate("Varnak", "Application started"));
        if (!monitor->start()) {
            QTextStream(stderr) << tr("varnak: the HID layer cannot be initialised") << '\n';
            notifier->status(ServiceNotifier::boardStatus(*monitor));
            return 1;
        }
        if (settings.value(QLatin1String(http::kRunKey), http::kDefaultRun).toBool())
            server->start();
        publisher->start();
        qCInfo(lcHeadless, "running headless; web server %s",
               server->isRunning()
                   ? qPrintable(QStringLiteral("on port %1").arg(server->serverPort()))
                   : "off");
        const int code = QCoreApplication::exec();
        server->stop();
        publisher->stop(); // "offline" before the pings end
        monitor->stop();
        return code;
    }

private:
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
    mqtt::MqttPublisher *publisher;
    ServiceNotifier *notifier;
    Termination *termination;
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
