#include "desktop/hiddfu.h"
#include "ui_hiddfu.h"

#include "dfu/dfuprotocol.h"
#include "dfu/dfusearch.h"
#include "dfu/firmwarepackage.h"
#include "resources/varnakresources.h"

#include <hidapi/hidapi.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScopedValueRollback>

#include <string>

using namespace dfu;

namespace
{

// Launch is the way on after a flash: it reads as a word, and whether it can
// be pressed shows at a glance.
const char kStyle[] =
    "HIDDfu{background:white}"
    "QToolButton#launchTool{padding:2px 8px;border-radius:3px;font-weight:bold}"
    "QToolButton#launchTool:enabled{color:white;background:#2e7d32;border:1px solid #1b5e20}"
    "QToolButton#launchTool:enabled:hover{background:#388e3c}"
    "QToolButton#launchTool:disabled{color:#a8a8a8;background:transparent;"
    "border:1px dashed #c8c8c8}";

} // namespace

HIDDfu::HIDDfu(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::HIDDfu>()), searchDelayMs(kSearchDelayMs)
{
    varnakInitResources(); // the form names icons of the resource tree
    ui->setupUi(this);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->hide();
    ui->stackedWidget->setCurrentIndex(0);
    setStyleSheet(QString::fromLatin1(kStyle));
    ui->launchTool->setText(tr("Launch"));
    ui->launchTool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    connect(&job, &UpdateJob::progress, this, &HIDDfu::thread_progress);
    connect(&job, &UpdateJob::logLine, this, &HIDDfu::logLine);
    connect(&job, &UpdateJob::finished, this, &HIDDfu::job_finished);
    job.setAsk([this](const QString &question) { return ask(question); });

    ui->controlWidget->setEnabled(false);
    ui->stackedWidget->setEnabled(false);

    searchTimer.setParent(this);
    searchTimer.setInterval(kSearchIntervalMs);
    connect(&searchTimer, &QTimer::timeout, this, &HIDDfu::connectDfu);
    set_developer_mode(false);
}

HIDDfu::~HIDDfu()
{
    // The worker may still be writing through the handle: wait for it
    // before the handle goes.
    job.wait();
    dfuHandle.reset();
    closeSearchDialog();
}

void HIDDfu::setTimings(int searchDelay, int searchInterval, int toolQuitDelay)
{
    searchDelayMs = searchDelay;
    searchTimer.setInterval(searchInterval);
    toolQuitDelayMs = toolQuitDelay;
}

void HIDDfu::set_developer_mode(bool on)
{
    developerMode = on;
    ui->sdfuTool->setVisible(on);
    ui->eStorTool->setVisible(on);
}

void HIDDfu::setAboutVisible(bool on)
{
    ui->aboutTool->setVisible(on);
}

bool HIDDfu::startDfuSearch()
{
    dfuHandle.reset();
    if (hid_init() != 0) {
        qCWarning(lcDfu) << "HID init failed";
        return false;
    }
    searchTimer.stop();
    closeSearchDialog();
    searchCount = 0;
    searchDialog = new QProgressDialog(this);
    // The attempt, not a percentage: "3 of 10".
    auto *bar = new QProgressBar(searchDialog);
    bar->setFormat(tr("%v of %m"));
    bar->setAlignment(Qt::AlignCenter);
    searchDialog->setBar(bar);
    searchDialog->setLabelText(tr("Search DFU Devices"));
    searchDialog->setCancelButtonText(tr("Cancel"));
    searchDialog->setRange(0, kSearchAttempts);
    searchDialog->setWindowTitle(windowTitle());
    searchDialog->setWindowModality(Qt::WindowModal);
    searchDialog->setMinimumDuration(0);
    searchDialog->setAutoReset(false);
    searchDialog->setAutoClose(false);
    // Shown with the window (showEvent), over it.
    searchDialog->hide();
    QTimer::singleShot(searchDelayMs, &searchTimer, qOverload<>(&QTimer::start));
    return true;
}

void HIDDfu::placeSearchDialog()
{
    if (!searchDialog || !isVisible())
        return;
    searchDialog->adjustSize();
    const QRect frame = frameGeometry();
    QRect box = searchDialog->frameGeometry();
    box.moveCenter(frame.center());
    searchDialog->move(box.topLeft());
}

void HIDDfu::closeSearchDialog()
{
    if (searchDialog) {
        searchDialog->hide();
        searchDialog->deleteLater();
    }
    searchDialog = nullptr;
}

void HIDDfu::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The search dialog appears over the window, not before it (nor at the
    // screen's corner, where it goes before the window has its place).
    if (searchDialog && !searchDialog->wasCanceled()) {
        searchDialog->setValue(searchCount);
        QTimer::singleShot(0, this, [this]() {
            if (!searchDialog || searchDialog->wasCanceled())
                return;
            placeSearchDialog();
            searchDialog->show();
            placeSearchDialog();
        });
    }
}

void HIDDfu::connectDfu()
{
    // Setting the modal dialog's value runs the event loop, which may fire
    // the next tick inside this one.
    if (searching)
        return;
    QScopedValueRollback<bool> guard(searching, true);

    FoundDevice found = findDevice(dfuProduct, developerMode);
    const bool connected = bool(found.handle);
    if (connected) {
        ui->infoLabel->setText(found.serial);
        dfuHandle = std::move(found.handle);
        ui->statusBar->setText(found.info);
    }

    if (connected) {
        searchTimer.stop();
        if (searchDialog)
            searchDialog->setValue(kSearchAttempts);
        closeSearchDialog();
        ui->controlWidget->setEnabled(true);
        ui->stackedWidget->setEnabled(true);
        return;
    }

    qCWarning(lcDfu) << "No DFU devices";
    ++searchCount;
    if (searchDialog)
        searchDialog->setValue(searchCount);
    if (searchCount < kSearchAttempts && !(searchDialog && searchDialog->wasCanceled()))
        return;

    qCWarning(lcDfu) << "Give up DFU search";
    searchTimer.stop();
    closeSearchDialog();
    warn(tr("No DFU capable USB device available"));
    exitCode = returnToMonitor ? kExitMonitor : kExitQuit;
    QCoreApplication::quit();
}

bool HIDDfu::ask(const QString &question)
{
    QMessageBox box(QMessageBox::Question, tr("Firmware Update"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void HIDDfu::warn(const QString &text)
{
    // Plain text: file names, descriptions and device texts are not markup.
    QMessageBox box(QMessageBox::Warning, tr("Firmware Update"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void HIDDfu::logLine(const QString &text)
{
    ui->dfuLog->append(QStringLiteral("<span>%1</span>").arg(text.toHtmlEscaped()));
}

void HIDDfu::on_dfuDropArea_changed(QString file)
{
    ui->stackedWidget->setCurrentIndex(1);
    ui->controlWidget->setEnabled(false);
    startFlash(file);
}

bool HIDDfu::startFlash(const QString &file)
{
    ui->dfuLog->clear();
    ui->progressBar->setValue(0);
    if (!dfuHandle) {
        warn(tr("The device is not connected"));
        return false;
    }
    if (job.isFlashing()) {
        warn(tr("Busy flashing. Please wait"));
        return false;
    }
    ui->progressBar->show();
    // A refusal ends the job at once, through job_finished.
    return job.start(dfuHandle.get(), file);
}

void HIDDfu::cancelFlash()
{
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    ui->stackedWidget->setCurrentIndex(0);
}

void HIDDfu::finishFlash(bool ok)
{
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    if (!ok) {
        exitCode = kExitUpdater;
        QCoreApplication::quit();
    }
}

void HIDDfu::thread_progress(int prog)
{
    if (prog == -1) {
        ui->dfuLog->moveCursor(QTextCursor::End);
        ui->dfuLog->insertPlainText(QStringLiteral("."));
    } else {
        ui->progressBar->setValue(prog);
    }
}

void HIDDfu::job_finished(int outcome, const QString &text)
{
    switch (outcome) {
    case UpdateJob::Flashed:
        incompleteImage = false;
        logLine(tr("Flashed. Press 'Launch' to start using new firmware"));
        finishFlash(true);
        ui->progressBar->hide();
        break;
    case UpdateJob::NotConfirmed:
        cancelFlash();
        break;
    case UpdateJob::FileUnreadable:
    case UpdateJob::PackageRefused:
        warn(text);
        cancelFlash();
        break;
    default: {
        // What was erased is gone: the board waits in firmware-update mode
        // for a complete image, which a fresh search lets the user give it.
        incompleteImage = true;
        const QString next = tr("The board now holds an incomplete firmware image and stays in "
                                "firmware-update mode. It must be flashed again: the updater "
                                "searches for it anew.");
        logLine(next);
        warn(text + QStringLiteral("\n\n") + next);
        finishFlash(false);
        break;
    }
    }
}

void HIDDfu::sendToolCommand(quint8 cmd)
{
    if (!dfuHandle || job.isFlashing())
        return;
    if (!commandSent(dfuCommand(dfuHandle.get(), cmd, 0)))
        return;
    exitCode = cmd == CmdSdfu ? kExitQuit : cmd == CmdRestart ? kExitUpdater : kExitMonitor;
    // The device is leaving: nothing more may be sent, no file flashed.
    leaving = true;
    ui->controlWidget->setEnabled(false);
    ui->stackedWidget->setEnabled(false);
    quitLater();
}

void HIDDfu::quitLater()
{
    QTimer::singleShot(toolQuitDelayMs, this, []() { QCoreApplication::quit(); });
}

void HIDDfu::on_launchTool_clicked()
{
    sendToolCommand(CmdLaunch);
}

void HIDDfu::on_restartTool_clicked()
{
    sendToolCommand(CmdRestart);
}

void HIDDfu::on_sdfuTool_clicked()
{
    sendToolCommand(CmdSdfu);
}

void HIDDfu::on_eStorTool_clicked()
{
    // No device command is defined for it.
}

void HIDDfu::on_aboutTool_clicked()
{
    QMessageBox::about(
        this, QStringLiteral("tolhiddfu"),
        tr("Utility to flash Tolsen DFU capable devices.") +
            QStringLiteral("<br>Varnak firmware updater, by the Varnak developers.<br>"
                           "<a href=\"mailto:support@tolsen.example\">support@tolsen.example</a>"
                           "<br><br>") +
            tr("Uses:") +
            QStringLiteral("<ul><li><a href=\"https://github.com/libusb/hidapi\">hidapi</a> "
                           "(BSD-style license)</li>"
                           "<li><a href=\"https://gitlab.gnome.org/GNOME/adwaita-icon-theme\">"
                           "adwaita-icon-theme</a> (CC-BY-SA 3.0)</li></ul>"));
}

void HIDDfu::closeEvent(QCloseEvent *event)
{
    // Closing now would end the program with the board half written.
    if (job.isFlashing()) {
        event->ignore();
        warn(tr("The firmware is being flashed. The window can be closed when it has finished."));
        return;
    }
    QWidget::closeEvent(event);
    if (leaving) // a tool command has set the way on
        return QCoreApplication::quit();
    exitCode = returnToMonitor ? kExitMonitor : kExitQuit;
    if (incompleteImage) {
        warn(tr("The board holds an incomplete firmware image and stays in firmware-update "
                "mode. It must be flashed again before it can watch this computer: choose "
                "\"Firmware Update\" in the settings menu, or start varnak --dfu."));
        return QCoreApplication::quit();
    }
    // Opened by the monitor's "Firmware Update", which took the board out of
    // its firmware: it holds a whole image (the old one, or a new one
    // flashed here), so it goes back to it as after "Launch", and the
    // monitor finds it again.
    if (returnToMonitor && dfuHandle && commandSent(dfuCommand(dfuHandle.get(), CmdLaunch, 0))) {
        leaving = true;
        return quitLater();
    }
    QCoreApplication::quit();
}
