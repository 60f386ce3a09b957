#include "monitor/varnak.h"
#include "ui_varnak.h"

#include "app/appcastupdater.h"
#include "app/autostarter.h"
#include "app/identity.h"
#include "app/qlang.h"
#include "app/uptime.h"
#include "device/hidhandle.h"
#include "device/wdgprotocol.h"
#include "journal/logsetupdialog.h"
#include "journal/qjournal.h"
#include "resources/varnakresources.h"
#ifdef VARNAK_HAVE_HTTP
#include "http/httpclient.h"
#include "http/httpsetupdialog.h"
#include "http/qmuhttpserver.h"
#endif

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <hidapi/hidapi.h>

namespace {

const char kPictureStyle[] = "QLabel{    border-image: url(\"%1\") stretch;    padding: 2px;}";
const char kTorvaPicture[] = ":/images/watchdog_torva.png";
const char kSelkPicture[] = ":/images/watchdog_selk.png";
const char kUnknownPicture[] = ":/images/watchdog_unknown_bg.png";
const char kErrorPicture[] = ":/images/watchdog_error_bg.png";

struct LedImages
{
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
const char kEnglish[] = "en_US";
const char kRussian[] = "ru_RU";
const char kRussianCode[] = "ru";

} // namespace

Varnak::Varnak(QWidget *parent)
    : QWidget(parent), ui(new Ui::varnak)
{
    varnakInitResources();
    settings = new QSettings(this);
    journal = new QJournal(this, QString());
    updateTimer = new QTimer(this);
#ifdef VARNAK_HAVE_HTTP
    httpServer = new QMUHttpServer(this);
#endif
    rescanTimer = new QTimer(this);
    switchTimer = new QTimer(this);
    switchTimer->setSingleShot(true);
    switchTimer->setInterval(kSwitchDelay);
    connect(switchTimer, &QTimer::timeout, this, []() { QCoreApplication::quit(); });

    wdgModel = QStringLiteral("???");
    wdgVersion = QStringLiteral("...");
    lastReply = QDateTime::currentDateTime();

    ui->setupUi(this);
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

    updater = std::make_unique<AppcastUpdater>(
        QCoreApplication::organizationName(), QCoreApplication::applicationName(),
        QLatin1String(varnak::kApplicationVersion),
        QUrl(settings->value(QLatin1String(AppcastUpdater::kKeyUrl), AppcastUpdater::defaultUrl())
                 .toString()),
        this);

    // The board resets the computer when pings stop: a precise timer keeps
    // the cadence instead of letting it drift by the coarse timers' 5 %.
    updateTimer->setTimerType(Qt::PreciseTimer);
    updateTimer->setInterval(kPollInterval);
    connect(updateTimer, &QTimer::timeout, this, &Varnak::update_timeout);
    ui->controlFrame->setEnabled(false);
    ui->testButton->hide();

    journal->configure(*settings);
    journal->log(tr("Application started"));

    buildSettingsMenu();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(QIcon(QString::fromLatin1(kTrayStartIcon)), this);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &Varnak::trayActivated);
        buildTrayMenu();
        trayIcon->setVisible(true);
    }

    rescanTimer->setInterval(kRescanInterval);
    connect(rescanTimer, &QTimer::timeout, this, &Varnak::rescan_timeout);
    rescanTimer->start();

#ifdef VARNAK_HAVE_HTTP
    connect(httpServer, &QMUHttpServer::newMessage, this, &Varnak::http_message);
    if (settings->value(QStringLiteral("HTTP/Run"), false).toBool())
        httpServer->start();
    // Ticked from what happened, not from what was asked.
    httpRunAction->setChecked(httpServer->isRunning());
#endif

    updateUptimeLabel();
    uptimeTimerId = startTimer(kUptimeInterval, Qt::CoarseTimer);

    led_set(LedOff);
}

Varnak::~Varnak() = default;

QString Varnak::selectedSerial() const
{
    return ui->wdgselCombo->currentText();
}

// ---------------------------------------------------------------- discovery

bool Varnak::wdg_scan()
{
    if (hid_init() != 0) {
        qWarning() << "HID init failed";
        return false;
    }

    QSet<QString> serials;
    for (const wdg::EnumeratedDevice &d : wdg::enumerate()) {
        qWarning().noquote() << "HID watchdog " + d.manufacturer + " / " + d.product + " @ " +
                                    d.serial;
        if (d.genuine()) {
            qWarning().noquote() << "Found true watchdog: SN " + d.serial;
            serials.insert(d.serial);
            journal->log(tr("Detected watchdog %1").arg(d.serial));
        } else {
            qWarning() << "Not a true watchdog - ignore";
        }
    }

    const QStringList list = serials.values();
    qWarning() << "Connected watchdogs: " << list;

    {
        const QSignalBlocker blocker(ui->wdgselCombo);
        ui->wdgselCombo->clear();
        ui->wdgselCombo->addItems(list);
    }
    if (!list.isEmpty())
        on_wdgselCombo_currentIndexChanged(0);
    else
        ui->controlFrame->setEnabled(false);
    return true;
}

hid_device *Varnak::wdg_open(const QString &serial)
{
    if (serial.isEmpty())
        return nullptr;
    const std::wstring wide = serial.toStdWString();
    hid_device *handle = hid_open(wdg::kVendorId, wdg::kProductId, wide.c_str());
    if (!handle)
        qWarning().noquote() << "Cannot open hid " + serial;
    return handle;
}

void Varnak::rescan_timeout()
{
    if (ui->wdgselCombo->count() > 0)
        rescanTimer->stop();
    else
        wdg_scan();
}

// ----------------------------------------------------------- identification

void Varnak::showBoardPicture(const QString &resource)
{
    ui->wdginfoLabel->setStyleSheet(QString::fromLatin1(kPictureStyle).arg(resource));
}

void Varnak::on_wdgselCombo_currentIndexChanged(int index)
{
    updateTimer->stop();

    const QString serial = ui->wdgselCombo->itemText(index);
    showBoardPicture(QString::fromLatin1(kErrorPicture));
    ui->wdginfoLabel->setText(tr("Cannot communicate with device %1").arg(serial.toHtmlEscaped()));
    ui->controlFrame->setEnabled(false);

    hid::Handle board(wdg_open(serial));
    if (!board)
        return;
    hid_set_nonblocking(board.get(), 1);

    unsigned char report[wdg::kVerReportLength] = {wdg::kVerReportId};
    const int got = hid_get_feature_report(board.get(), report, sizeof report);
    if (got != int(wdg::kVerReportLength)) {
        qWarning() << "Watchdog did not reply to VER report - returned " << got;
        qWarning().noquote() << "Last error: " + hid::errorText(board.get());
        return;
    }

    const wdg::VersionInfo ver = wdg::VersionInfo::fromReport(report);
    wdgVersion = ver.text;
    wdgModel = QStringLiteral("???");
    if (ver.modelCode() == QLatin1Char(wdg::kModelTorva)) {
        showBoardPicture(QString::fromLatin1(kTorvaPicture));
        ui->controlFrame->setEnabled(true);
        updateTimer->start();
        wdgModel = tr("Torva");
    } else if (ver.modelCode() == QLatin1Char(wdg::kModelSelk)) {
        showBoardPicture(QString::fromLatin1(kSelkPicture));
        ui->controlFrame->setEnabled(true);
        updateTimer->start();
        wdgModel = tr("Selk");
    } else {
        showBoardPicture(QString::fromLatin1(kUnknownPicture));
    }
    ui->wdginfoLabel->setText(
        tr("<b>Watchdog %3</b> v<i>%1</i>&nbsp;&nbsp;<br>build <b>%2</b>&nbsp;&nbsp;")
            .arg(ver.version().toHtmlEscaped(), ver.build().toHtmlEscaped(),
                 wdgModel.toHtmlEscaped()));

    const bool green = settings->value(QStringLiteral("Device/GLED"), true).toBool();
    const unsigned char command[wdg::kCommandReportLength] = {
        wdg::kCommandReportId, green ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff};
    hid_write(board.get(), command, sizeof command);
}

// ----------------------------------------------------------------- commands

int Varnak::wdg_command(const QString &serial, quint8 cmd)
{
    hid::Handle board(wdg_open(serial));
    if (!board) {
        ui->wdgStatusLabel->setText(QString());
        led_set(LedOrange);
        return 0;
    }

    const unsigned char command[wdg::kCommandReportLength] = {wdg::kCommandReportId, cmd};
    const int written = hid_write(board.get(), command, sizeof command);

    if (wdg::isActionCommand(cmd)) {
        switch (cmd) {
        case wdg::CmdReset:
            journal->log(tr("Reset requested"));
            break;
        case wdg::CmdHardReset:
            journal->log(tr("Hard reset requested"));
            break;
        case wdg::CmdShutDown:
            journal->log(tr("Shut down requested"));
            break;
        default:
            journal->log(tr("Reboot to DFU requested"));
            break;
        }
        return 1;
    }

    if (written <= 1) {
        qWarning() << "WDG cmd returned error";
        ui->wdgStatusLabel->setText(QString());
        led_set(LedOrange);
        return 0;
    }
    led_set(settings->value(QStringLiteral("Device/GLED"), true).toBool() ? LedGreen : LedTinted);

    hid_set_nonblocking(board.get(), 1);
    unsigned char report[wdg::kStatusReportLength] = {wdg::kStatusReportId};
    if (hid_get_feature_report(board.get(), report, sizeof report) !=
        int(wdg::kStatusReportLength)) {
        ui->wdgStatusLabel->setText(QString());
        return 0;
    }

    const wdg::ChannelStatus status = wdg::ChannelStatus::fromReport(report);
    lastReply = QDateTime::currentDateTime();
    ch1State = status.ch1State;
    ch2State = status.ch2State;
    ch3Type = status.ch3Type;
    ch3Value = status.ch3Value;

    if (status.ch1Only()) {
        ui->wdgStatusLabel->setText(tr("CH1: %1").arg(uint(status.ch1State)));
        return 1;
    }

    QString text = tr("CH1: %1, CH2: %2")
                       .arg(status.ch1State ? tr("open") : tr("closed"),
                            status.ch2State ? tr("open") : tr("closed"));
    text += QLatin1Char('\n');
    switch (status.ch3Type) {
    case wdg::Ch3Output:
        text += tr("CH3: ") + (status.ch3Raw ? QLatin1String("1") : QLatin1String("0"));
        break;
    case wdg::Ch3Temperature:
        if (status.temperatureMissing())
            text += tr("TEMP: n/a");
        else
            text += tr("TEMP: ") +
                    QStringLiteral("%1%2").arg(status.ch3Value).arg(QChar(0x2103));
        break;
    case wdg::Ch3Input:
        text += tr("INPUT: ") + QString::number(uint(status.ch3Raw));
        break;
    default:
        text += tr("CH3: off");
        break;
    }
    ui->wdgStatusLabel->setText(text);
    return 1;
}

void Varnak::update_timeout()
{
    trackBoardAnswer(wdg_command(selectedSerial(), wdg::CmdPing) == 1);
}

void Varnak::trackBoardAnswer(bool answered)
{
    if (answered) {
        if (failedPings >= kLostPings)
            notify(tr("Watchdog answers again"),
                   tr("The watchdog %1 answers again.").arg(selectedSerial()),
                   QSystemTrayIcon::Information);
        failedPings = 0;
    } else if (++failedPings == kLostPings) {
        notify(tr("Watchdog not answering"),
               tr("The watchdog %1 did not answer %2 pings in a row.")
                   .arg(selectedSerial())
                   .arg(kLostPings));
    }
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
    journal->log(QStringLiteral("System reset"));
    wdg_command(selectedSerial(), wdg::CmdReset);
}

void Varnak::on_powerButton_clicked()
{
    journal->log(QStringLiteral("System hard reset"));
    wdg_command(selectedSerial(), wdg::CmdHardReset);
}

void Varnak::on_shutButton_clicked()
{
    journal->log(QStringLiteral("System shut down"));
    wdg_command(selectedSerial(), wdg::CmdShutDown);
}

void Varnak::on_testButton_clicked()
{
    wdg_command(selectedSerial(), wdg::CmdTest);
}

void Varnak::on_ledButton_clicked()
{
    const bool green = !settings->value(QStringLiteral("Device/GLED"), true).toBool();
    settings->setValue(QStringLiteral("Device/GLED"), green);
    if (QMenu *menu = ui->cfgTool->menu()) {
        for (QAction *action : menu->actions()) {
            if (action->data().toInt() == MenuGreenLed && action->data().isValid())
                action->setChecked(green);
        }
    }
    wdg_command(selectedSerial(), green ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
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
    ui->ledButton->setIcon(QIcon(QString::fromLatin1(kLedImages[state].button)));
    if (trayIcon)
        trayIcon->setIcon(QIcon(QString::fromLatin1(kLedImages[state].tray)));
    if (state != LedOff)
        QTimer::singleShot(kLedBlinkTime, this, &Varnak::led_off);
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
#ifdef VARNAK_HAVE_HTTP
    const int connections = httpServer->clientCount();
#else
    const int connections = 0;
#endif
    ui->uptimeLabel->setText(QStringLiteral("APP: %1\nSYS: %2\nCON: %3")
                                 .arg(uptime_text(app_uptime()), uptime_text(system_uptime()))
                                 .arg(connections));
}

void Varnak::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == uptimeTimerId)
        updateUptimeLabel();
    else
        QWidget::timerEvent(event);
}

// -------------------------------------------------------------------- menus

QAction *Varnak::addMenuAction(QMenu *menu, const QString &text, MenuId id, bool checkable,
                               bool checked)
{
    QAction *action = menu->addAction(text);
    action->setData(int(id));
    if (checkable) {
        action->setCheckable(true);
        action->setChecked(checked);
    }
    connect(action, &QAction::triggered, this, &Varnak::cfg_action);
    return action;
}

void Varnak::buildSettingsMenu()
{
    auto *menu = new QMenu(ui->cfgTool);
    addMenuAction(menu, tr("Scan"), MenuScan);

    auto *logging = new QMenu(tr("Logging"), menu);
    addMenuAction(logging, tr("Enable"), MenuLogEnable, true,
                  settings->value(QLatin1String(QJournal::kKeyEnabled), QJournal::kDefaultEnabled)
                      .toBool());
    addMenuAction(logging, tr("Settings"), MenuLogSettings);
    addMenuAction(logging, tr("View"), MenuLogView);
    addMenuAction(logging, tr("View All"), MenuLogViewAll);
    menu->addMenu(logging);

    addMenuAction(menu, tr("Green LED"), MenuGreenLed, true,
                  settings->value(QStringLiteral("Device/GLED"), true).toBool());
    addMenuAction(menu, tr("Firmware Update"), MenuFirmwareUpdate);
    menu->addSeparator();

    auto *web = new QMenu(tr("Web Server"), menu);
    httpRunAction = addMenuAction(web, tr("Run"), MenuHttpRun, true,
                                  settings->value(QStringLiteral("HTTP/Run"), false).toBool());
    addMenuAction(web, tr("Settings"), MenuHttpSettings);
    menu->addMenu(web);

    // Ticked by the language part, as the translation is chosen: "ru",
    // "ru_RU" and "ru_UA" all show Russian.
    auto *language = new QMenu(tr("Language"), menu);
    languageGroup = new QActionGroup(this);
    languageGroup->setExclusive(true);
    languageGroup->addAction(addMenuAction(language, tr("English"), MenuEnglish, true, true));
    languageGroup->addAction(addMenuAction(language, tr("Russian"), MenuRussian, true, false));
    tickLanguage();
    menu->addMenu(language);

    AutoStarter().checkAutostart();
    addMenuAction(menu, tr("Autostat"), MenuAutostart, true, AutoStarter().autostartSet());
    addMenuAction(menu, tr("Hide at startup"), MenuStartHidden, true,
                  settings->value(QLatin1String(kKeyStartHidden), false).toBool());
    addMenuAction(menu, tr("Check for Updates"), MenuCheckUpdates);
    menu->addSeparator();
    addMenuAction(menu, tr("About"), MenuAbout);
    addMenuAction(menu, tr("Exit"), MenuExit);
    ui->cfgTool->setMenu(menu);
}

void Varnak::tickLanguage()
{
    const QString stored =
        settings->value(QLatin1String(QLang::kLanguageKey), QLatin1String(kEnglish)).toString();
    const bool russian = stored.section(QLatin1Char('_'), 0, 0) == QLatin1String(kRussianCode);
    for (QAction *action : languageGroup->actions())
        action->setChecked(action->data().toInt() == (russian ? MenuRussian : MenuEnglish));
}

void Varnak::buildTrayMenu()
{
    auto *menu = new QMenu(this);
    addMenuAction(menu, tr("Show/Hide"), MenuShowHide);
    menu->addSeparator();
    addMenuAction(menu, tr("Test Reset"), MenuTestReset);
    addMenuAction(menu, tr("Test Hard Reset"), MenuTestHardReset);
    menu->addSeparator();
    addMenuAction(menu, tr("Exit"), MenuExit);
    trayIcon->setContextMenu(menu);
}

void Varnak::endPass(int code)
{
    exitCode = code;
    QCoreApplication::quit();
}

void Varnak::showAbout()
{
    const QString text =
        tr("Software for USB Watchdog Torva/Selk - 2018 devices control.") +
        QStringLiteral("<br>") + tr("Developed by Tolsen ") + QChar(0x00A9) +
        QStringLiteral(" 2018") + QStringLiteral("<br>") +
        QStringLiteral("<a href=\"mailto:support@tolsen.example\">support@tolsen.example</a>"
                       "<br><br>") +
        tr("Uses:") +
        QStringLiteral(
            "<ul>"
            "<li><a href=\"https://github.com/libusb/hidapi\">libusb/hidapi</a>"
            " (BSD-style license)</li>"
            "<li><a href=\"https://gitlab.gnome.org/GNOME/adwaita-icon-theme\">"
            "adwaita-icon-theme</a> (CC-BY-SA 3.0)</li>"
            "<li><a href=\"https://fonts.google.com/icons\">Material Icons</a>"
            " (Apache v2.0 License)</li>"
            "</ul>");
    QMessageBox::about(this, tr("varnak") + QLatin1Char(' ') +
                                 QLatin1String(varnak::kApplicationVersion),
                       text);
}

void Varnak::cfg_action()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const bool checked = action->isChecked();
    // The window is on its way to the updater: nothing else may start now
    // (an Exit or a language change would race the switch).
    if (switchTimer->isActive()) {
        if (action->actionGroup() == languageGroup)
            tickLanguage();
        else if (action->isCheckable())
            action->setChecked(!checked);
        return;
    }
    switch (action->data().toInt()) {
    case MenuLogEnable:
        settings->setValue(QLatin1String(QJournal::kKeyEnabled), checked);
        journal->setPaused(!checked);
        break;
    case MenuLogSettings: {
        LogSetupDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted)
            dialog.applySettings(journal);
        break;
    }
    case MenuLogView:
    case MenuLogViewAll: {
        const QFileInfo file(journal->getLogFile());
        const bool all = action->data().toInt() == MenuLogViewAll;
        if (!file.exists()) {
            QMessageBox::warning(this, tr("varnak"), all ? tr("No log files") : tr("No log file"),
                                 QMessageBox::Ok);
            break;
        }
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(all ? file.absolutePath() : file.absoluteFilePath()));
        break;
    }
    case MenuGreenLed:
        settings->setValue(QStringLiteral("Device/GLED"), checked);
        wdg_command(selectedSerial(), checked ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
        break;
    case MenuEnglish:
    case MenuRussian: {
        const QString lang = QLatin1String(action->data().toInt() == MenuEnglish ? kEnglish
                                                                                   : kRussian);
        if (settings->value(QLatin1String(QLang::kLanguageKey), QString()).toString() != lang) {
            settings->setValue(QLatin1String(QLang::kLanguageKey), lang);
            endPass(ExitMonitor);
        }
        break;
    }
    case MenuFirmwareUpdate:
        if (ui->wdgselCombo->count() > 0)
            wdg_command(selectedSerial(), wdg::CmdRebootToDfu);
        exitCode = ExitUpdater;
        // No ping (and no scan that could start one) goes out while the
        // board reboots into its DFU mode.
        updateTimer->stop();
        rescanTimer->stop();
        switchTimer->start();
        break;
    case MenuScan:
        wdg_scan();
        break;
    case MenuExit:
        endPass(ExitQuit);
        break;
    case MenuShowHide:
        toggleWindow();
        break;
    case MenuTestReset:
        on_resetButton_clicked();
        break;
    case MenuTestHardReset:
        on_powerButton_clicked();
        break;
#ifdef VARNAK_HAVE_HTTP
    case MenuHttpRun:
        settings->setValue(QStringLiteral("HTTP/Run"), checked);
        if (checked)
            httpServer->start();
        else
            httpServer->stop();
        action->setChecked(httpServer->isRunning());
        break;
    case MenuHttpSettings: {
        HttpSetupDialog dialog(this);
        dialog.setServer(httpServer);
        dialog.exec();
        httpRunAction->setChecked(httpServer->isRunning());
        break;
    }
#endif
    case MenuCheckUpdates:
        if (updater)
            updater->checkForUpdates();
        break;
    case MenuAutostart:
        AutoStarter().setAutostart(checked);
        action->setChecked(AutoStarter().autostartSet());
        break;
    case MenuAbout:
        showAbout();
        break;
    case MenuStartHidden:
        settings->setValue(QLatin1String(kKeyStartHidden), checked);
        break;
    default:
        break;
    }
}

// -------------------------------------------------------------- web server

#ifdef VARNAK_HAVE_HTTP
void Varnak::http_message(HttpClient *client)
{
    StatusPage::handle(client, *this);
}

void Varnak::renderStatusPage(QTextStream &out)
{
    StatusPage::render(out, watchdogSnapshot());
}

WatchdogSnapshot Varnak::watchdogSnapshot() const
{
    WatchdogSnapshot s;
    s.serial = selectedSerial();
    s.model = wdgModel;
    s.version = wdgVersion;
    s.lastReply = lastReply;
    s.ch1State = ch1State;
    s.ch2State = ch2State;
    s.ch3Type = ch3Type;
    s.ch3Value = ch3Value;
    return s;
}

void Varnak::statusPing()
{
    wdg_command(selectedSerial(), wdg::CmdPing);
}

void Varnak::statusReset()
{
    on_resetButton_clicked();
    notify(tr("Reset from the web"), tr("A reset was requested through the web server."));
}

void Varnak::statusHardReset()
{
    on_powerButton_clicked();
    notify(tr("Hard reset from the web"),
           tr("A hard reset was requested through the web server."));
}
#endif
