#include "desktop/varnak.h"
#include "ui_varnak.h"

#include "base/identity.h"
#include "base/settingsreload.h"
#include "base/uptime.h"
#include "desktop/appcastupdater.h"
#include "desktop/switchedicon.h"
#include "device/wdgboard.h"
#include "health/healthguard.h"
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/qmuhttpserver.h"
#include "http/statuspage.h"
#include "journal/qjournal.h"
#include "monitor/boardmonitor.h"
#include "mqtt/mqttpublisher.h"
#include "notify/notifier.h"
#include "resets/resetrecord.h"
#include "resources/varnakresources.h"
#include "status/boardpresenter.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace
{

const char kPictureStyle[] = "QLabel{    border-image: url(\"%1\") stretch;    padding: 2px;}";
const char kTorvaPicture[] = ":/images/watchdog_torva.png";
const char kSelkPicture[] = ":/images/watchdog_selk.png";
const char kUnknownPicture[] = ":/images/watchdog_unknown_bg.png";
const char kErrorPicture[] = ":/images/watchdog_error_bg.png";

struct LedImages {
    const char *button;
    const char *tray;
};
const LedImages kLedImages[] = {
    {":/images/led_off.png", "://images/varnak.png"},
    {":/images/led_green.png", "://images/varnak_green.png"},
    {":/images/led_orange.png", "://images/varnak_orange.png"},
    {":/images/led_tinted.png", "://images/varnak_green.png"},
};
const char kTrayStartIcon[] = "://images/varnak_red.png";
// The tray icon between blinks while no board answers: its own picture, so a
// board in trouble never looks like a healthy one.
const char kTrayNotAnsweringIcon[] = "://images/varnak_silent.png";
const char kTrayNoBoardIcon[] = "://images/varnak_none.png";
const char kAlarmStyle[] = "QLabel{color: #b71c1c;}";

// Device text in a label: short enough not to widen the window (the full
// text goes into the tooltip).
QString elided(const QString &text)
{
    constexpr int kMaxShown = 20;
    if (text.size() <= kMaxShown)
        return text;
    return text.left(kMaxShown - 1) + QChar(0x2026);
}

} // namespace

Varnak::Varnak(QWidget *parent) : QWidget(parent), ui(new Ui::varnak)
{
    varnakInitResources();
    settings = new QSettings(this);
    journal = new QJournal(this, QString());
    httpServer = new QMUHttpServer(this);
    std::vector<QIcon> lights;
    for (int state = LedOff; state <= LedTinted; ++state) {
        lights.emplace_back(QString::fromLatin1(kLedImages[state].button));
        trayIcons[state] = QIcon(QString::fromLatin1(kLedImages[state].tray));
    }
    ledIcon = std::make_unique<SwitchedIcon>(std::move(lights));
    trayStartIcon = QIcon(QString::fromLatin1(kTrayStartIcon));
    trayAnsweringIcon = trayIcons[LedOff];
    trayNotAnsweringIcon = QIcon(QString::fromLatin1(kTrayNotAnsweringIcon));
    trayNoBoardIcon = QIcon(QString::fromLatin1(kTrayNoBoardIcon));
    ledTimer = new QTimer(this);
    ledTimer->setSingleShot(true);
    ledTimer->setInterval(kLedBlinkTime);
    connect(ledTimer, &QTimer::timeout, this, &Varnak::led_off);
    switchTimer = new QTimer(this);
    switchTimer->setSingleShot(true);
    switchTimer->setInterval(kSwitchDelay);
    connect(switchTimer, &QTimer::timeout, this, []() { QCoreApplication::quit(); });

    ui->setupUi(this);
    ui->ledButton->setIcon(ledIcon->icon());
    setWindowTitle(tr("varnak") + QLatin1Char(' ') + QLatin1String(varnak::kApplicationVersion));
    QFont infoFont = ui->wdginfoLabel->font();
    infoFont.setPointSizeF(infoFont.pointSizeF() + 2);
    ui->wdginfoLabel->setFont(infoFont);
    QFont statusFont = ui->wdgStatusLabel->font();
    if (statusFont.pointSizeF() > 2) {
        statusFont.setPointSizeF(statusFont.pointSizeF() - 1);
        ui->wdgStatusLabel->setFont(statusFont);
    }
    // Device strings are shown as they come, never interpreted as markup.
    ui->wdgStatusLabel->setTextFormat(Qt::PlainText);
    // The board label is always markup (device text in it is escaped): left
    // to guess, Qt would show an escaped "A&B" without tags as "A&amp;B".
    ui->wdginfoLabel->setTextFormat(Qt::RichText);
    // A long serial must not widen the window past the screen.
    ui->wdgselCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui->wdgselCombo->setMinimumContentsLength(16);

    updater = std::make_unique<AppcastUpdater>(
        QCoreApplication::organizationName(), QCoreApplication::applicationName(),
        QLatin1String(varnak::kApplicationVersion),
        QUrl(settings->value(QLatin1String(AppcastUpdater::kKeyUrl), AppcastUpdater::defaultUrl())
                 .toString()),
        this);

    ui->controlFrame->setEnabled(false);
    ui->testButton->hide();

    journal->configure(*settings);
    journal->log(tr("Application started"));

    // The board road; the window shows what it reports.
    core = new BoardMonitor(journal, this);
    notifier = new Notifier(ResetRecord::stateFolder(), this);
    notifier->watch(core);
    connect(core, &BoardMonitor::boardsChanged, this, &Varnak::showBoards);
    connect(core, &BoardMonitor::identifying, this, &Varnak::showIdentifying);
    connect(core, &BoardMonitor::identified, this, &Varnak::showIdentified);
    connect(core, &BoardMonitor::stateChanged, this, &Varnak::showStatus);
    connect(core, &BoardMonitor::indicator, this, &Varnak::led_set);
    connect(core, &BoardMonitor::boardEvent, this, &Varnak::boardEvent);
    connect(core->healthChecks(), &HealthGuard::pingsHeldChanged, this, &Varnak::healthHeld);
    connect(core->healthChecks(), &HealthGuard::notice, this,
            [this](const QString &title, const QString &text, bool critical) {
                notify(title, text,
                       critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
            });
    connect(core, &BoardMonitor::searched, this, &Varnak::showStatus);
    connect(core, &BoardMonitor::remoteReset, this, [this]() {
        notify(tr("Reset from the web"), tr("A reset was requested through the web server."));
    });
    connect(core, &BoardMonitor::remoteHardReset, this, [this]() {
        notify(tr("Hard reset from the web"),
               tr("A hard reset was requested through the web server."));
    });
    connect(core, &BoardMonitor::event, this, [this](const MonitorEvent &e) {
        if (e.kind == MonitorEvent::Reset)
            notify(tr("The computer was reset"), e.text, QSystemTrayIcon::Warning);
    });

    buildSettingsMenu();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(trayStartIcon, this);
        trayIcon->setToolTip(tr("varnak"));
        connect(trayIcon, &QSystemTrayIcon::activated, this, &Varnak::trayActivated);
        buildTrayMenu();
        trayIcon->setVisible(true);
    }

    httpRouter = new HttpRouter(*core, journal, this);
    connect(core, &BoardMonitor::commandFinished, httpRouter, &HttpRouter::commandFinished);
    // Home Assistant over MQTT, when a broker is set.
    mqttPublisher = new varnak::mqtt::MqttPublisher(*core, this);
    connect(core, &BoardMonitor::stateChanged, mqttPublisher,
            &varnak::mqtt::MqttPublisher::refresh);
    mqttPublisher->start();
    // A reload of the settings (SIGHUP) reaches the parts that keep theirs;
    // the journal and the web server are reloaded by the loop of windows.
    connect(&SettingsReload::instance(), &SettingsReload::reloaded, this,
            [this](const QList<SettingsReload::Change> &changes) {
                if (SettingsReload::touches(changes, QStringLiteral("Health")))
                    core->healthChecks()->reload();
                if (SettingsReload::touches(changes, QStringLiteral("Notify")))
                    notifier->reload();
                if (SettingsReload::touches(changes, QStringLiteral("MQTT")))
                    mqttPublisher->reload();
            });

    connect(httpServer, &QMUHttpServer::newMessage, this, &Varnak::http_message);
    if (settings->value(QLatin1String(varnak::http::kRunKey), varnak::http::kDefaultRun).toBool())
        httpServer->start();
    // Ticked from what happened, not from what was asked.
    httpRunAction->setChecked(httpServer->isRunning());

    updateUptimeLabel();
    uptimeTimerId = startTimer(kUptimeInterval, Qt::CoarseTimer);

    led_set(LedOff);
}

Varnak::~Varnak()
{
    // "offline" to the broker, then the board thread ends before the
    // journal it writes to.
    delete mqttPublisher;
    delete core;
    core = nullptr;
}

QString Varnak::selectedSerial() const
{
    return core->selectedSerial();
}

// ---------------------------------------------------------------- discovery

bool Varnak::wdg_scan()
{
    if (!core->isStarted())
        return core->start();
    core->scan();
    return true;
}

void Varnak::showBoards()
{
    QComboBox *list = ui->wdgselCombo;
    const QStringList boards = core->boards();
    {
        // No selection signal fires during the refill.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const QString &serial : boards) {
            const QString shown = wdg::printable(serial);
            list->addItem(shown, serial);
            list->setItemData(list->count() - 1, shown, Qt::ToolTipRole);
        }
        list->setCurrentIndex(qMax(0, core->selectedIndex()));
    }
    list->setToolTip(list->currentText());
    if (boards.isEmpty()) {
        // Nothing to poll: the unplugged board, and the status line says so.
        ui->controlFrame->setEnabled(false);
        showBoardPicture(QString::fromLatin1(kErrorPicture));
        ui->wdginfoLabel->clear();
        ui->wdginfoLabel->setToolTip(QString());
    }
}

// ----------------------------------------------------------- identification

void Varnak::showBoardPicture(const QString &resource)
{
    ui->wdginfoLabel->setStyleSheet(QString::fromLatin1(kPictureStyle).arg(resource));
}

void Varnak::on_wdgselCombo_currentIndexChanged(int index)
{
    const QString serial = ui->wdgselCombo->itemData(index).toString();
    showIdentifying(serial);
    core->select(serial);
}

// Until the board has answered, the window shows the error state.
void Varnak::showIdentifying(const QString &serial)
{
    const QString shown = wdg::printable(serial);
    ui->wdgselCombo->setToolTip(shown);
    showBoardPicture(QString::fromLatin1(kErrorPicture));
    ui->wdginfoLabel->setText(
        tr("Cannot communicate with device %1").arg(elided(shown).toHtmlEscaped()));
    ui->wdginfoLabel->setToolTip(shown);
    ui->controlFrame->setEnabled(false);
}

void Varnak::showIdentified()
{
    if (!core->isAnswering() || core->version() == QLatin1String("..."))
        return;
    const QString version = core->version();
    const QChar code = version.size() > 3 ? version.at(3) : QChar();
    if (code == QLatin1Char(wdg::kModelTorva))
        showBoardPicture(QString::fromLatin1(kTorvaPicture));
    else if (code == QLatin1Char(wdg::kModelSelk))
        showBoardPicture(QString::fromLatin1(kSelkPicture));
    else
        showBoardPicture(QString::fromLatin1(kUnknownPicture));
    ui->controlFrame->setEnabled(core->isIdentified());
    ui->wdginfoLabel->setText(
        tr("<b>Watchdog %3</b> v<i>%1</i>&nbsp;&nbsp;<br>build <b>%2</b>&nbsp;&nbsp;")
            .arg(version.mid(0, 3).toHtmlEscaped(), version.mid(5, 11).toHtmlEscaped(),
                 core->model().toHtmlEscaped()));
}

// ----------------------------------------------------------------- commands

void Varnak::wdg_command(const QString &serial, quint8 cmd)
{
    core->command(serial, cmd);
}

void Varnak::showStatus()
{
    const WatchdogSnapshot snapshot = core->watchdogSnapshot();
    const BoardView view = BoardPresenter::present(snapshot);
    const QDate today = QDate::currentDate();
    const QString text = BoardPresenter::statusLine(snapshot, today);
    if (ui->wdgStatusLabel->text() != text)
        ui->wdgStatusLabel->setText(text);
    // A board in trouble stands out from the channel lines.
    if (view.alarm != statusAlarm) {
        statusAlarm = view.alarm;
        ui->wdgStatusLabel->setStyleSheet(statusAlarm ? QString::fromLatin1(kAlarmStyle)
                                                      : QString());
    }
    if (!trayIcon)
        return;
    // The indicator's "off" picture in the tray is the board's state; a blink
    // in progress ends on it.
    const QIcon &rest = view.trayPicture == TrayPicture::NoBoard        ? trayNoBoardIcon
                        : view.trayPicture == TrayPicture::NotAnswering ? trayNotAnsweringIcon
                                                                        : trayAnsweringIcon;
    if (rest.cacheKey() != trayIcons[LedOff].cacheKey()) {
        const bool atRest = trayIcon->icon().cacheKey() == trayIcons[LedOff].cacheKey();
        trayIcons[LedOff] = rest;
        if (atRest)
            trayIcon->setIcon(rest);
    }
    const QString tip = BoardPresenter::trayToolTip(snapshot, today);
    if (trayIcon->toolTip() != tip)
        trayIcon->setToolTip(tip);
}

void Varnak::update_timeout()
{
    core->ping();
}

void Varnak::rescan_timeout()
{
    core->scan();
}

void Varnak::boardEvent(const BoardEvent &event)
{
    const BoardNotice n = BoardPresenter::notice(event);
    const QSystemTrayIcon::MessageIcon icon =
        n.severity == BoardNotice::Critical      ? QSystemTrayIcon::Critical
        : n.severity == BoardNotice::Information ? QSystemTrayIcon::Information
                                                 : QSystemTrayIcon::Warning;
    notify(n.title, n.text, icon);
}

void Varnak::healthHeld(bool held, const QString &reason)
{
    if (held)
        notify(tr("Pings held by the health check"),
               tr("The health check %1 failed: pings are held, and the board will reset the "
                  "computer when its timeout runs out.")
                   .arg(reason),
               QSystemTrayIcon::Critical);
    else
        notify(tr("Pings resume"), tr("The health checks pass again: pings resume."),
               QSystemTrayIcon::Information);
}

void Varnak::notify(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon)
{
    if (!trayIcon || !settings->value(QLatin1String(kKeyNotify), kDefaultNotify).toBool())
        return;
    trayIcon->showMessage(title, text, icon, kNoticeTime);
}

// ------------------------------------------------------------ action controls

void Varnak::on_resetButton_clicked()
{
    core->reset(resets::Source::Window);
}

void Varnak::on_powerButton_clicked()
{
    core->hardReset(resets::Source::Window);
}

void Varnak::on_shutButton_clicked()
{
    core->shutDown(resets::Source::Window);
}

void Varnak::on_testButton_clicked()
{
    core->test();
}

void Varnak::on_ledButton_clicked()
{
    const bool green = !wdg::greenLed(*settings);
    if (QMenu *menu = ui->cfgTool->menu()) {
        for (QAction *action : menu->actions()) {
            if (action->data().toInt() == MenuGreenLed && action->data().isValid())
                action->setChecked(green);
        }
    }
    core->setGreenLed(green);
}

void Varnak::set_developer_mode(bool on)
{
    ui->testButton->setVisible(on);
}

// ------------------------------------------------------------ LED indicator

void Varnak::led_set(int state)
{
    if (state < LedOff || state > LedTinted)
        state = LedOff;
    // Only what changes is set: every new icon repaints, and under X each
    // repaint costs a wake-up of the program and of the X server.
    if (ledIcon->show(state))
        ui->ledButton->update();
    if (trayIcon && trayIcon->icon().cacheKey() != trayIcons[state].cacheKey())
        trayIcon->setIcon(trayIcons[state]);
    // Lit for a second after the latest exchange; no timer while it is off.
    if (state != LedOff)
        ledTimer->start();
    else
        ledTimer->stop();
}

void Varnak::led_off()
{
    led_set(LedOff);
}

// ------------------------------------------------------------- show / hide

void Varnak::message(const QString &msg)
{
    if (msg == QLatin1String("show"))
        showWindow();
    else if (msg == QLatin1String("hide"))
        mhide();
}

void Varnak::showWindow()
{
    // Without a tray the window was minimised rather than hidden.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void Varnak::toggleWindow()
{
    if (isVisible() && !isMinimized())
        mhide();
    else
        showWindow();
}

void Varnak::mhide()
{
    if (trayIcon)
        hide();
    else
        showMinimized();
}

void Varnak::closeEvent(QCloseEvent *event)
{
    event->ignore();
    mhide();
}

void Varnak::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    toggleWindow();
}

// ------------------------------------------------------------------ uptime

void Varnak::updateUptimeLabel()
{
    const int connections = httpServer->clientCount();
    QLabel *label = ui->uptimeLabel;
    label->setText(QStringLiteral("APP: %1\nSYS: %2\nCON: %3")
                       .arg(uptime_text(app_uptime()), uptime_text(system_uptime()))
                       .arg(connections));
    // A label whose text changes lays out the whole window again, unless its
    // size is fixed: the clocks tick every 5 s at the same width, so the
    // label keeps the size its text needs and takes another only when the
    // text needs one.
    const QSize needed = label->sizeHint();
    if (label->minimumSize() != needed || label->maximumSize() != needed)
        label->setFixedSize(needed);
}

void Varnak::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == uptimeTimerId)
        updateUptimeLabel();
    else
        QWidget::timerEvent(event);
}

// -------------------------------------------------------------- web server

// The answers read the core, never a widget.
void Varnak::http_message(HttpClient *client)
{
    httpRouter->route(client);
}

void Varnak::renderStatusPage(QTextStream &out)
{
    StatusPage::render(out, core->watchdogSnapshot(), core->watchdogCounters(),
                       core->resetHistory());
}
