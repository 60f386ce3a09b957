// The monitor window's settings menu, tray menu, their dispatch and the
// About box.
#include "desktop/varnak.h"
#include "ui_varnak.h"

#include "base/identity.h"
#include "base/qlang.h"
#include "desktop/appcastupdater.h"
#include "desktop/autostarter.h"
#include "desktop/httpsetupdialog.h"
#include "desktop/logsetupdialog.h"
#include "device/wdgboard.h"
#include "http/qmuhttpserver.h"
#include "journal/qjournal.h"
#include "monitor/boardmonitor.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace
{
// Stored under QLang::kLanguageKey when a language is picked; kRussianCode is only compared with
// the part before '_' of the stored value.
const char kEnglish[] = "en_US";
const char kRussian[] = "ru_RU";
const char kRussianCode[] = "ru";
} // namespace

// Each action carries its MenuId as int data and reports to cfg_action, which switches on that
// data; a checkable action starts with the tick it is given here.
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
    // Parented to the tool button, so the menu and its actions are deleted with the window's form.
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

    // The tick comes from the stored setting (default on), but toggling it goes through the core
    // rather than writing the setting here.
    addMenuAction(menu, tr("Green LED"), MenuGreenLed, true, wdg::greenLed(*settings));
    addMenuAction(menu, tr("Firmware Update"), MenuFirmwareUpdate);
    menu->addSeparator();

    auto *web = new QMenu(tr("Web Server"), menu);
    // Kept so that the Web Server Settings dialog, which may start or stop the server, can resync
    // this tick afterwards.
    httpRunAction = addMenuAction(
        web, tr("Run"), MenuHttpRun, true,
        settings->value(QLatin1String(varnak::http::kRunKey), varnak::http::kDefaultRun).toBool());
    addMenuAction(web, tr("Settings"), MenuHttpSettings);
    menu->addMenu(web);

    // Ticked by the language part, as the translation is chosen: "ru",
    // "ru_RU" and "ru_UA" all show Russian.
    auto *language = new QMenu(tr("Language"), menu);
    // Exclusive, so ticking one language unticks the other; the true/false given below are only
    // provisional until tickLanguage reads the stored value.
    languageGroup = new QActionGroup(this);
    languageGroup->setExclusive(true);
    languageGroup->addAction(addMenuAction(language, tr("English"), MenuEnglish, true, true));
    languageGroup->addAction(addMenuAction(language, tr("Russian"), MenuRussian, true, false));
    tickLanguage();
    menu->addMenu(language);

    // Called before autostartSet() is read, so the tick reflects the state after this check.
    AutoStarter().checkAutostart();
    addMenuAction(menu, tr("Autostat"), MenuAutostart, true, AutoStarter().autostartSet());
    addMenuAction(
        menu, tr("Hide at startup"), MenuStartHidden, true,
        settings->value(QLatin1String(varnak::kStartHiddenKey), varnak::kStartHiddenDefault)
            .toBool());
    QAction *checkUpdates = addMenuAction(menu, tr("Check for Updates"), MenuCheckUpdates);
    // Without an updater the action still exists, and choosing it does nothing.
    if (updater)
        updater->showProgressOn(checkUpdates);
    menu->addSeparator();
    addMenuAction(menu, tr("About"), MenuAbout);
    addMenuAction(menu, tr("Exit"), MenuExit);
    ui->cfgTool->setMenu(menu);
}

void Varnak::tickLanguage()
{
    // An unset key counts as English; e.g. "ru_UA" gives section "ru" and ticks Russian, while
    // "de" or "en_GB" ticks English.
    const QString stored =
        settings->value(QLatin1String(QLang::kLanguageKey), QLatin1String(kEnglish)).toString();
    const bool russian = stored.section(QLatin1Char('_'), 0, 0) == QLatin1String(kRussianCode);
    for (QAction *action : languageGroup->actions())
        action->setChecked(action->data().toInt() == (russian ? MenuRussian : MenuEnglish));
}

void Varnak::buildTrayMenu()
{
    // Parented to the window; the tray icon only shows it.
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
    // Set before quitting, since start-up reads exitCode once the event loop has ended.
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
    // Only actions made by addMenuAction are connected here; anything else sending is ignored.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const bool checked = action->isChecked();
    // The window is on its way to the updater: nothing else may start now
    // (an Exit or a language change would race the switch).
    if (switchTimer->isActive()) {
        // An exclusive group cannot simply untick the clicked item, so the tick is rebuilt from
        // the stored language; other checkable actions get their click undone, leaving settings
        // untouched.
        if (action->actionGroup() == languageGroup)
            tickLanguage();
        else if (action->isCheckable())
            action->setChecked(!checked);
        return;
    }
    switch (action->data().toInt()) {
    case MenuLogEnable:
        settings->setValue(QLatin1String(QJournal::kKeyEnabled), checked);
        // Pausing rather than closing the journal; the stored flag is read again by the menu on
        // the next build.
        journal->setPaused(!checked);
        break;
    case MenuLogSettings: {
        LogSetupDialog dialog(this);
        // Cancelling the dialog leaves the journal as it was.
        if (dialog.exec() == QDialog::Accepted)
            dialog.applySettings(journal);
        break;
    }
    case MenuLogView:
    case MenuLogViewAll: {
        // Both entries need the current log file to exist: View opens the file, View All opens its
        // folder.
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
        core->setGreenLed(checked);
        break;
    case MenuEnglish:
    case MenuRussian: {
        const QString lang =
            QLatin1String(action->data().toInt() == MenuEnglish ? kEnglish : kRussian);
        // An unset key reads as a null string, so picking either language then stores it and ends
        // the pass; picking the language already stored does nothing.
        if (settings->value(QLatin1String(QLang::kLanguageKey), QString()).toString() != lang) {
            settings->setValue(QLatin1String(QLang::kLanguageKey), lang);
            // Start-up gets ExitMonitor and builds the monitor again, this time under the new
            // language.
            endPass(ExitMonitor);
        }
        break;
    }
    case MenuFirmwareUpdate:
        // 0x13 to a listed board; no ping (and no search that could start
        // one) goes out while the board reboots into its DFU mode.
        core->rebootToDfu();
        // The pass is not ended here: the running switchTimer ends it after kSwitchDelay, and
        // until then every other menu action is refused above.
        exitCode = ExitUpdater;
        switchTimer->start();
        break;
    case MenuScan:
        // The result is not checked; a failure to start the core shows no message from here.
        wdg_scan();
        break;
    case MenuExit:
        endPass(ExitQuit);
        break;
    case MenuShowHide:
        toggleWindow();
        break;
    case MenuTestReset:
        // Tray tags where the reset came from; Test Hard Reset below does the same.
        core->reset(resets::Source::Tray);
        break;
    case MenuTestHardReset:
        core->hardReset(resets::Source::Tray);
        break;
    case MenuHttpRun:
        // The stored setting keeps the request, while the tick follows isRunning(), so a server
        // that did not start shows unticked.
        settings->setValue(QLatin1String(varnak::http::kRunKey), checked);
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
    case MenuCheckUpdates:
        if (updater)
            updater->checkForUpdates();
        break;
    case MenuAutostart:
        AutoStarter().setAutostart(checked);
        // Re-read after setting, so a change that did not take effect leaves the tick at the real
        // state.
        action->setChecked(AutoStarter().autostartSet());
        break;
    case MenuAbout:
        showAbout();
        break;
    case MenuStartHidden:
        // Only stored; the window already shown is not affected.
        settings->setValue(QLatin1String(varnak::kStartHiddenKey), checked);
        break;
    default:
        break;
    }
}
