/*
 * The main window finds watchdog boards, identifies the selected one and keeps pinging it so the
 * board does not reset the computer. scanBoards fills the board list and hands the chosen serial
 * to on_wdgselCombo_currentIndexChanged, which reads the version report. A known model starts the
 * precise ping timer and stops the search timer. Every ping, button, menu entry and web request
 * goes through wdg_command, which opens the board anew for each call and updates the LED, the
 * status label and the counters. cfg_action dispatches every menu action by the id stored in its
 * data. Leaving goes through endPass, or through switchTimer for the firmware update.
 */
#include "monitor/varnak.h"
#include "ui_varnak.h"

#include "app/appcastupdater.h"
#include "app/autostarter.h"
#include "app/identity.h"
#include "app/qlang.h"
#include "app/uptime.h"
#include "device/wdgboard.h"
#include "http/httpclient.h"
#include "http/httpsetupdialog.h"
#include "http/qmuhttpserver.h"
#include "journal/logsetupdialog.h"
#include "journal/qjournal.h"
#include "resources/varnakresources.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

namespace
{

// %1 takes a resource path; the picture is stretched behind the label's text as a border image.
const char kPictureStyle[] = "QLabel{    border-image: url(\"%1\") stretch;    padding: 2px;}";
const char kTorvaPicture[] = ":/images/watchdog_torva.png";
const char kSelkPicture[] = ":/images/watchdog_selk.png";
const char kUnknownPicture[] = ":/images/watchdog_unknown_bg.png";
const char kErrorPicture[] = ":/images/watchdog_error_bg.png";

struct LedImages {
    const char *button;
    const char *tray;
};
// Indexed by LED state in the constructor's loop from LedOff to LedTinted, so there is one entry
// per state, in that order; the tinted state shares the green tray picture.
const LedImages kLedImages[] = {
    {":/images/led_off.png", "://images/varnak.png"},
    {":/images/led_green.png", "://images/varnak_green.png"},
    {":/images/led_orange.png", "://images/varnak_orange.png"},
    {":/images/led_tinted.png", "://images/varnak_green.png"},
};
const char kTrayStartIcon[] = "://images/varnak_red.png";
const char kEnglish[] = "en_US";
const char kRussian[] = "ru_RU";
// Compared in tickLanguage with the part of the stored language before '_'.
const char kRussianCode[] = "ru";

// Benchmark knob: VARNAK_BENCH_POLL_MS shortens the ping interval so that a
// memory benchmark covers an hour of pings in minutes. Unset: kPollInterval.
int pollInterval()
{
    bool ok = false;
    // ok stays false when the variable is unset or not an integer. For example, "200" gives a 200
    // ms poll, while "0", "-5" or "abc" fall back to kPollInterval.
    const int ms = qEnvironmentVariableIntValue("VARNAK_BENCH_POLL_MS", &ok);
    return ok && ms > 0 ? ms : Varnak::kPollInterval;
}

} // namespace

Varnak::Varnak(QWidget *parent) : QWidget(parent), ui(new Ui::varnak)
{
    varnakInitResources();
    settings = new QSettings(this);
    journal = new QJournal(this, QString());
    updateTimer = new QTimer(this);
    updateTimer->setObjectName(QStringLiteral("updateTimer"));
    httpServer = new QMUHttpServer(this);
    rescanTimer = new QTimer(this);
    rescanTimer->setObjectName(QStringLiteral("rescanTimer"));
    // Loads one button icon and one tray icon per LED state so that led_set only swaps ready
    // icons.
    for (int state = LedOff; state <= LedTinted; ++state) {
        ledIcons[state] = QIcon(QString::fromLatin1(kLedImages[state].button));
        trayIcons[state] = QIcon(QString::fromLatin1(kLedImages[state].tray));
    }
    trayStartIcon = QIcon(QString::fromLatin1(kTrayStartIcon));
    switchTimer = new QTimer(this);
    switchTimer->setSingleShot(true);
    switchTimer->setInterval(kSwitchDelay);
    // The firmware update path sets exitCode before starting this timer; the quit comes
    // kSwitchDelay later.
    connect(switchTimer, &QTimer::timeout, this, []() { QCoreApplication::quit(); });

    wdgModel = QStringLiteral("???");
    wdgVersion = QStringLiteral("...");
    // Until the first reply, the web snapshot shows the start-up time as the last reply.
    lastReply = QDateTime::currentDateTime();
    // Started here so that reportAgeMs counts from start-up until the first good report.
    sinceGoodReport.start();

    ui->setupUi(this);
    setWindowTitle(tr("varnak") + QLatin1Char(' ') + QLatin1String(varnak::kApplicationVersion));
    QFont infoFont = ui->wdginfoLabel->font();
    infoFont.setPointSizeF(infoFont.pointSizeF() + 2);
    ui->wdginfoLabel->setFont(infoFont);
    QFont statusFont = ui->wdgStatusLabel->font();
    // A font sized in pixels reports -1 here, and a tiny one would reach zero, so both keep their
    // size.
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
    // The combo reserves room for at least 16 characters, whatever its items hold.
    ui->wdgselCombo->setMinimumContentsLength(16);

    // The appcast URL comes from the settings, or from the updater's default when none is stored.
    updater = std::make_unique<AppcastUpdater>(
        QCoreApplication::organizationName(), QCoreApplication::applicationName(),
        QLatin1String(varnak::kApplicationVersion),
        QUrl(settings->value(QLatin1String(AppcastUpdater::kKeyUrl), AppcastUpdater::defaultUrl())
                 .toString()),
        this);

    // The board resets the computer when pings stop: a precise timer keeps
    // the cadence instead of letting it drift by the coarse timers' 5 %.
    updateTimer->setTimerType(Qt::PreciseTimer);
    // Read once: the benchmark variable only takes effect at start-up.
    updateTimer->setInterval(pollInterval());
    connect(updateTimer, &QTimer::timeout, this, &Varnak::update_timeout);
    // The action buttons stay disabled until a board is identified.
    ui->controlFrame->setEnabled(false);
    ui->testButton->hide();

    // The journal is configured before its first line, so the start line follows the stored
    // settings.
    journal->configure(*settings);
    journal->log(tr("Application started"));

    // Must run before the web server block below, which ticks httpRunAction, set here.
    buildSettingsMenu();

    // Without a tray, trayIcon stays null; notify, led_set and mhide each check for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(trayStartIcon, this);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &Varnak::trayActivated);
        buildTrayMenu();
        trayIcon->setVisible(true);
    }

    // The constructor runs no search itself: unless one is started earlier, the first tick runs
    // scanBoards(true).
    rescanTimer->setInterval(kRescanInterval);
    connect(rescanTimer, &QTimer::timeout, this, &Varnak::rescan_timeout);
    rescanTimer->start();

    connect(httpServer, &QMUHttpServer::newMessage, this, &Varnak::http_message);
    if (settings->value(QLatin1String(varnak::http::kRunKey), varnak::http::kDefaultRun).toBool())
        httpServer->start();
    // Ticked from what happened, not from what was asked.
    httpRunAction->setChecked(httpServer->isRunning());

    updateUptimeLabel();
    // A QObject timer, told apart in timerEvent by this id.
    uptimeTimerId = startTimer(kUptimeInterval, Qt::CoarseTimer);

    // Also replaces the tray's start icon with the off icon.
    led_set(LedOff);
}

Varnak::~Varnak() = default;

QString Varnak::selectedSerial() const
{
    // The item data holds the raw serial and the text holds its printable form; with an empty list
    // this gives an empty string.
    return ui->wdgselCombo->currentData().toString();
}

// ---------------------------------------------------------------- discovery

bool Varnak::wdg_scan()
{
    // Not keeping the selection: the first listed board is chosen.
    return scanBoards(false);
}

// The menu's Scan and start-up select the first board; the search timer
// keeps the selected board when it is still listed, and journals only the
// boards it had not listed before (it may run every 10 s for a long time).
bool Varnak::scanBoards(bool keepSelection)
{
    const std::optional<wdg::BoardList> boards = wdg::findBoards();
    // A failed search leaves the list and the selection as they were and returns false.
    if (!boards)
        return false;

    QComboBox *list = ui->wdgselCombo;
    QStringList listed;
    // The serials listed before this search; a repeated search journals only the ones not among
    // them.
    for (int i = 0; i < list->count(); ++i)
        listed << list->itemData(i).toString();
    const QString previous = selectedSerial();
    for (const QString &serial : boards->detected) {
        if (!keepSelection || !listed.contains(serial))
            journal->log(tr("Detected watchdog %1").arg(wdg::printable(serial)));
    }

    int index = 0;
    {
        // Blocks currentIndexChanged while the list is rebuilt, so the board is identified once,
        // by the explicit call below, rather than once per change.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const QString &serial : boards->serials) {
            const QString shown = wdg::printable(serial);
            list->addItem(shown, serial);
            list->setItemData(list->count() - 1, shown, Qt::ToolTipRole);
        }
        if (keepSelection)
            index = qMax(0, list->findData(previous));
        list->setCurrentIndex(index);
    }
    list->setToolTip(list->currentText());

    // Called even when the index did not change, so each search identifies the selected board
    // again.
    if (list->count() > 0)
        on_wdgselCombo_currentIndexChanged(index);
    else
        noBoard();
    return true;
}

// Nothing to poll: the window goes back to its look before the first board.
void Varnak::noBoard()
{
    // Stops the pings and restarts the search so that a board plugged in later is found.
    updateTimer->stop();
    boardIdentified = false;
    ui->controlFrame->setEnabled(false);
    ui->wdginfoLabel->setStyleSheet(QString());
    ui->wdginfoLabel->clear();
    ui->wdginfoLabel->setToolTip(QString());
    ui->wdgStatusLabel->clear();
    startRescan();
}

void Varnak::startRescan()
{
    // QTimer::start on a running timer would restart its interval, so an active search keeps its
    // phase.
    if (!rescanTimer->isActive())
        rescanTimer->start();
}

void Varnak::setRescanInterval(int ms)
{
    rescanTimer->setInterval(ms);
}

// A board that is not identified is never pinged, and an unpinged board
// resets the computer: search until the selected board is identified and
// answers again.
void Varnak::rescan_timeout()
{
    // The search stops only when the selected board is both identified and answering; otherwise it
    // searches again, keeping the selection.
    if (boardIdentified && boardAnswering)
        rescanTimer->stop();
    else
        scanBoards(true);
}

// ----------------------------------------------------------- identification

namespace
{

// Device text in a label: short enough not to widen the window (the full
// text goes into the tooltip).
QString elided(const QString &text)
{
    constexpr int kMaxShown = 20;
    // For example, a 25-character serial is shown as its first 19 characters plus an ellipsis: 20
    // in all.
    if (text.size() <= kMaxShown)
        return text;
    return text.left(kMaxShown - 1) + QChar(0x2026);
}

} // namespace

void Varnak::showBoardPicture(const QString &resource)
{
    ui->wdginfoLabel->setStyleSheet(QString::fromLatin1(kPictureStyle).arg(resource));
}

void Varnak::on_wdgselCombo_currentIndexChanged(int index)
{
    // Pinging stops, and the state is cleared before the new board is identified.
    updateTimer->stop();
    boardIdentified = false;
    boardAnswering = false;
    failedPings = 0; // a newly selected board starts with a clean record

    const QString serial = ui->wdgselCombo->itemData(index).toString();
    const QString shown = wdg::printable(serial);
    ui->wdgselCombo->setToolTip(shown);
    // The error look is shown first and is replaced only when the version report is read.
    showBoardPicture(QString::fromLatin1(kErrorPicture));
    ui->wdginfoLabel->setText(
        tr("Cannot communicate with device %1").arg(elided(shown).toHtmlEscaped()));
    ui->wdginfoLabel->setToolTip(shown);
    ui->controlFrame->setEnabled(false);
    // Until this board is identified, look for it (or another) again.
    startRescan();

    wdg::Board board = wdg::Board::open(serial);
    // A board that does not open leaves boardAnswering false, so the search goes on.
    if (!board.isOpen())
        return;
    // Opening counts as answering, even if the version read below fails.
    boardAnswering = true;

    const wdg::Board::VersionReply reply = board.readVersion();
    // A failed version read leaves the error text in place and the search running; only warnings
    // are written.
    if (!reply.ok) {
        qWarning().noquote() << QStringLiteral("Watchdog did not reply to VER report - returned %1")
                                    .arg(reply.returned);
        qWarning().noquote() << QStringLiteral("Last error: ") + reply.error;
        return;
    }

    const wdg::VersionInfo &ver = reply.value;
    wdgVersion = ver.text;
    wdgModel = QStringLiteral("???");
    // Only these two model codes are identified, and only they are pinged.
    if (ver.modelCode() == QLatin1Char(wdg::kModelTorva)) {
        showBoardPicture(QString::fromLatin1(kTorvaPicture));
        wdgModel = tr("Torva");
        boardIdentified = true;
    } else if (ver.modelCode() == QLatin1Char(wdg::kModelSelk)) {
        showBoardPicture(QString::fromLatin1(kSelkPicture));
        wdgModel = tr("Selk");
        boardIdentified = true;
    } else {
        showBoardPicture(QString::fromLatin1(kUnknownPicture));
    }
    // For an unknown model the controls stay disabled, no ping starts and the search keeps
    // running.
    if (boardIdentified) {
        ui->controlFrame->setEnabled(true);
        updateTimer->start();
        rescanTimer->stop();
    }
    // The label is rich text, so every piece of device text is escaped; %3 is the model.
    ui->wdginfoLabel->setText(
        tr("<b>Watchdog %3</b> v<i>%1</i>&nbsp;&nbsp;<br>build <b>%2</b>&nbsp;&nbsp;")
            .arg(ver.version().toHtmlEscaped(), ver.build().toHtmlEscaped(),
                 wdgModel.toHtmlEscaped()));
    ui->wdginfoLabel->setToolTip(shown);

    // The stored LED choice goes to the board through the handle opened above; the write result is
    // ignored.
    board.send(wdg::greenLed(*settings) ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
}

// ----------------------------------------------------------------- commands

namespace
{

QString actionJournalText(quint8 cmd)
{
    // Only action commands reach this function; any other one is logged as the DFU request.
    switch (cmd) {
    case wdg::CmdReset:
        return Varnak::tr("Reset requested");
    case wdg::CmdHardReset:
        return Varnak::tr("Hard reset requested");
    case wdg::CmdShutDown:
        return Varnak::tr("Shut down requested");
    default:
        return Varnak::tr("Reboot to DFU requested");
    }
}

} // namespace

int Varnak::wdg_command(const QString &serial, quint8 cmd)
{
    // Counted before the board is opened, so a ping to a board that does not open counts as
    // unanswered in watchdogCounters.
    if (cmd == wdg::CmdPing)
        ++counters.pings;
    wdg::Board board = wdg::Board::open(serial);
    // Only the selected board's answering state is tracked; a failed open there restarts the
    // search.
    if (serial == selectedSerial()) {
        boardAnswering = board.isOpen();
        if (!boardAnswering)
            startRescan();
    }
    // Returns 0 for failure and 1 for success; update_timeout relies on that.
    if (!board.isOpen()) {
        ui->wdgStatusLabel->setText(QString());
        led_set(LedOrange);
        return 0;
    }

    const wdg::Board::Written written = board.send(cmd);

    // Action commands read no status report: a successful write alone returns 1.
    if (wdg::isActionCommand(cmd)) {
        // Logs are parsed for the request line: it stays, whatever the write did.
        journal->log(actionJournalText(cmd));
        if (!written.ok) {
            journal->log(tr("Command not sent to the board: %1").arg(written.error));
            led_set(LedOrange);
            return 0;
        }
        if (cmd == wdg::CmdReset)
            ++counters.resets;
        else if (cmd == wdg::CmdHardReset)
            ++counters.hardResets;
        else if (cmd == wdg::CmdShutDown)
            ++counters.shutDowns;
        return 1;
    }

    // Pings, LED commands and the test command must be written and then answered with a status
    // report.
    if (!written.ok) {
        qWarning() << "WDG cmd returned error";
        ui->wdgStatusLabel->setText(QString());
        led_set(LedOrange);
        return 0;
    }

    const wdg::Board::StatusReply reply = board.readStatus();
    if (!reply.ok) {
        // The command went out but nothing came back: not a success.
        ui->wdgStatusLabel->setText(QString());
        led_set(LedOrange);
        return 0;
    }
    // The blink colour follows the green LED setting.
    led_set(wdg::greenLed(*settings) ? LedGreen : LedTinted);
    lastReply = QDateTime::currentDateTime();
    sinceGoodReport.start();
    // Only pings raise answeredPings; other answered commands update lastReply and the report age
    // only.
    if (cmd == wdg::CmdPing)
        ++answeredPings;
    channels = reply.value;
    ui->wdgStatusLabel->setText(statusText());
    return 1;
}

QString Varnak::statusText() const
{
    // A board reporting only channel 1 shows its raw state number.
    if (channels.ch1Only())
        return tr("CH1: %1").arg(uint(channels.ch1State));

    QString text = tr("CH1: %1, CH2: %2")
                       .arg(channels.ch1Open() ? tr("open") : tr("closed"),
                            channels.ch2Open() ? tr("open") : tr("closed"));
    text += QLatin1Char('\n');
    switch (channels.ch3Kind()) {
    case wdg::Ch3Output:
        text += tr("CH3: ") + (channels.ch3Raw ? QLatin1String("1") : QLatin1String("0"));
        break;
    case wdg::Ch3Temperature:
        if (channels.ch3HasValue)
            text += tr("TEMP: ") + QStringLiteral("%1%2").arg(channels.ch3Value).arg(QChar(0x2103));
        else
            text += tr("TEMP: n/a");
        break;
    case wdg::Ch3Input:
        text += tr("INPUT: ") + QString::number(uint(channels.ch3Raw));
        break;
    default:
        text += tr("CH3: off");
        break;
    }
    return text;
}

void Varnak::update_timeout()
{
    // Each tick sends one ping and feeds its result to the lost and recovered notices.
    trackBoardAnswer(wdg_command(selectedSerial(), wdg::CmdPing) == 1);
}

void Varnak::trackBoardAnswer(bool answered)
{
    if (answered) {
        // "Answers again" is told only when a loss was told. For example, fail, fail, ok gives no
        // notice; three fails then ok gives both.
        if (failedPings >= kLostPings)
            notify(tr("Watchdog answers again"),
                   tr("The watchdog %1 answers again.").arg(ui->wdgselCombo->currentText()),
                   QSystemTrayIcon::Information);
        failedPings = 0;
    } else if (++failedPings == kLostPings) {
        notify(tr("Watchdog not answering"), tr("The watchdog %1 did not answer %2 pings in a row.")
                                                 .arg(ui->wdgselCombo->currentText())
                                                 .arg(kLostPings));
    }
}

void Varnak::notify(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon)
{
    // Nothing is shown without a tray or with notices turned off in the settings.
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
    // Flips the stored setting, keeps the menu's check mark in step and sends the matching LED
    // command.
    const bool green = !wdg::greenLed(*settings);
    wdg::setGreenLed(*settings, green);
    if (QMenu *menu = ui->cfgTool->menu()) {
        for (QAction *action : menu->actions()) {
            // The top menu's actions include separators and submenu entries without data, whose
            // toInt would be 0; isValid keeps them out.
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
    // Out-of-range states fall back to off.
    if (state < LedOff || state > LedTinted)
        state = LedOff;
    ui->ledButton->setIcon(ledIcons[state]);
    if (trayIcon)
        trayIcon->setIcon(trayIcons[state]);
    // Every non-off state is a blink: led_off follows kLedBlinkTime later.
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
    // Only "show" and "hide" act; any other message is ignored.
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
    // A window that is visible but minimised counts as hidden, so the toggle shows it.
    if (isVisible() && !isMinimized())
        mhide();
    else
        showWindow();
}

void Varnak::mhide()
{
    // With a tray the window is hidden; without one it is minimised.
    if (trayIcon)
        hide();
    else
        showMinimized();
}

void Varnak::closeEvent(QCloseEvent *event)
{
    // Closing never ends the program: it hides the window, and Exit goes through endPass.
    event->ignore();
    mhide();
}

void Varnak::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain activation toggles the window; a double click or a context click does nothing
    // here.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    toggleWindow();
}

// ------------------------------------------------------------------ uptime

void Varnak::updateUptimeLabel()
{
    const int connections = httpServer->clientCount();
    // CON shows the web server's current client count.
    ui->uptimeLabel->setText(QStringLiteral("APP: %1\nSYS: %2\nCON: %3")
                                 .arg(uptime_text(app_uptime()), uptime_text(system_uptime()))
                                 .arg(connections));
}

void Varnak::timerEvent(QTimerEvent *event)
{
    // Other timers go to the base class.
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
    // cfg_action tells the actions apart by this id.
    action->setData(int(id));
    if (checkable) {
        action->setCheckable(true);
        action->setChecked(checked);
    }
    // Every menu action, in both menus, goes to the one dispatcher.
    connect(action, &QAction::triggered, this, &Varnak::cfg_action);
    return action;
}

void Varnak::buildSettingsMenu()
{
    auto *menu = new QMenu(ui->cfgTool);
    addMenuAction(menu, tr("Scan"), MenuScan);

    auto *logging = new QMenu(tr("Logging"), menu);
    addMenuAction(
        logging, tr("Enable"), MenuLogEnable, true,
        settings->value(QLatin1String(QJournal::kKeyEnabled), QJournal::kDefaultEnabled).toBool());
    addMenuAction(logging, tr("Settings"), MenuLogSettings);
    addMenuAction(logging, tr("View"), MenuLogView);
    addMenuAction(logging, tr("View All"), MenuLogViewAll);
    menu->addMenu(logging);

    addMenuAction(menu, tr("Green LED"), MenuGreenLed, true, wdg::greenLed(*settings));
    addMenuAction(menu, tr("Firmware Update"), MenuFirmwareUpdate);
    menu->addSeparator();

    auto *web = new QMenu(tr("Web Server"), menu);
    httpRunAction = addMenuAction(
        web, tr("Run"), MenuHttpRun, true,
        settings->value(QLatin1String(varnak::http::kRunKey), varnak::http::kDefaultRun).toBool());
    addMenuAction(web, tr("Settings"), MenuHttpSettings);
    menu->addMenu(web);

    // Ticked by the language part, as the translation is chosen: "ru",
    // "ru_RU" and "ru_UA" all show Russian.
    auto *language = new QMenu(tr("Language"), menu);
    // Exclusive, so ticking one language unticks the other.
    languageGroup = new QActionGroup(this);
    languageGroup->setExclusive(true);
    // English is ticked at first; tickLanguage then ticks the stored language.
    languageGroup->addAction(addMenuAction(language, tr("English"), MenuEnglish, true, true));
    languageGroup->addAction(addMenuAction(language, tr("Russian"), MenuRussian, true, false));
    tickLanguage();
    menu->addMenu(language);

    // Checked first, so that the tick below reflects the autostart state read afterwards.
    AutoStarter().checkAutostart();
    addMenuAction(menu, tr("Autostat"), MenuAutostart, true, AutoStarter().autostartSet());
    addMenuAction(
        menu, tr("Hide at startup"), MenuStartHidden, true,
        settings->value(QLatin1String(varnak::kStartHiddenKey), varnak::kStartHiddenDefault)
            .toBool());
    QAction *checkUpdates = addMenuAction(menu, tr("Check for Updates"), MenuCheckUpdates);
    if (updater)
        updater->showProgressOn(checkUpdates);
    menu->addSeparator();
    addMenuAction(menu, tr("About"), MenuAbout);
    addMenuAction(menu, tr("Exit"), MenuExit);
    ui->cfgTool->setMenu(menu);
}

void Varnak::tickLanguage()
{
    const QString stored =
        settings->value(QLatin1String(QLang::kLanguageKey), QLatin1String(kEnglish)).toString();
    // For example, "ru_UA" gives "ru" and ticks Russian; "en_US", or any other prefix, ticks
    // English.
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
    // Stores the code first, then ends the event loop.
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
        QStringLiteral("<ul>"
                       "<li><a href=\"https://github.com/libusb/hidapi\">libusb/hidapi</a>"
                       " (BSD-style license)</li>"
                       "<li><a href=\"https://gitlab.gnome.org/GNOME/adwaita-icon-theme\">"
                       "adwaita-icon-theme</a> (CC-BY-SA 3.0)</li>"
                       "<li><a href=\"https://fonts.google.com/icons\">Material Icons</a>"
                       " (Apache v2.0 License)</li>"
                       "</ul>");
    QMessageBox::about(
        this, tr("varnak") + QLatin1Char(' ') + QLatin1String(varnak::kApplicationVersion), text);
}

void Varnak::cfg_action()
{
    // Only QAction senders are handled; any other sender is ignored.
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
        // Pausing keeps the journal configured; turning it back on resumes it.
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
        // View opens the current log file; View All opens the folder that holds it.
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
        wdg::setGreenLed(*settings, checked);
        wdg_command(selectedSerial(), checked ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
        break;
    case MenuEnglish:
    case MenuRussian: {
        const QString lang =
            QLatin1String(action->data().toInt() == MenuEnglish ? kEnglish : kRussian);
        // Picking the language already stored does nothing; otherwise it is stored and the program
        // ends with ExitMonitor.
        if (settings->value(QLatin1String(QLang::kLanguageKey), QString()).toString() != lang) {
            settings->setValue(QLatin1String(QLang::kLanguageKey), lang);
            endPass(ExitMonitor);
        }
        break;
    }
    case MenuFirmwareUpdate:
        // The DFU command goes out only when a board is listed, but the switch to the updater
        // happens either way.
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
    case MenuHttpRun:
        settings->setValue(QLatin1String(varnak::http::kRunKey), checked);
        if (checked)
            httpServer->start();
        else
            httpServer->stop();
        // The tick follows the server's real state; for example, a start that fails leaves it
        // unticked.
        action->setChecked(httpServer->isRunning());
        break;
    case MenuHttpSettings: {
        HttpSetupDialog dialog(this);
        dialog.setServer(httpServer);
        dialog.exec();
        // The dialog may start or stop the server, so the Run tick is read again.
        httpRunAction->setChecked(httpServer->isRunning());
        break;
    }
    case MenuCheckUpdates:
        if (updater)
            updater->checkForUpdates();
        break;
    case MenuAutostart:
        AutoStarter().setAutostart(checked);
        // The tick shows whether autostart really got set.
        action->setChecked(AutoStarter().autostartSet());
        break;
    case MenuAbout:
        showAbout();
        break;
    case MenuStartHidden:
        settings->setValue(QLatin1String(varnak::kStartHiddenKey), checked);
        break;
    default:
        break;
    }
}

// -------------------------------------------------------------- web server

void Varnak::http_message(HttpClient *client)
{
    // The status page uses this window for its snapshot, its counters and its ping and reset
    // requests.
    StatusPage::handle(client, *this);
}

void Varnak::renderStatusPage(QTextStream &out)
{
    StatusPage::render(out, watchdogSnapshot());
}

WatchdogSnapshot Varnak::watchdogSnapshot() const
{
    WatchdogSnapshot s;
    // The printable serial, as shown in the list.
    s.serial = ui->wdgselCombo->currentText();
    s.model = wdgModel;
    s.version = wdgVersion;
    s.lastReply = lastReply;
    s.channels = channels;
    return s;
}

WatchdogCounters Varnak::watchdogCounters() const
{
    WatchdogCounters c = counters;
    c.identified = boardIdentified;
    c.reportAgeMs = sinceGoodReport.elapsed();
    // Derived rather than stored: for example, 120 pings with 117 answered give 3.
    c.failedPings = counters.pings - answeredPings;
    return c;
}

void Varnak::statusPing()
{
    // Unlike update_timeout, this ping does not pass through trackBoardAnswer, so it neither
    // raises nor clears the lost notice's count.
    wdg_command(selectedSerial(), wdg::CmdPing);
}

void Varnak::statusReset()
{
    on_resetButton_clicked();
    // Shown after the reset request has gone through wdg_command.
    notify(tr("Reset from the web"), tr("A reset was requested through the web server."));
}

void Varnak::statusHardReset()
{
    on_powerButton_clicked();
    notify(tr("Hard reset from the web"), tr("A hard reset was requested through the web server."));
}
