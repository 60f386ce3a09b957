/*
 * Runs the firmware-update window. A timer-driven search polls for a DFU device behind a modal
 * progress dialog and enables the controls once a handle is found. A dropped file is opened and
 * checked as a package, its image size is held against the device's maxsize, and the user must
 * confirm before the handle and file go to the runner. The runner's signals come back to
 * thread_progress and thread_error, which log, warn and end the flash through finishFlash. A
 * non-null firmwareFile marks a flash in progress. Each way out sets exitCode before
 * QCoreApplication::quit(), and start-up picks the next mode from it.
 */
#include "dfu/hiddfu.h"
#include "ui_hiddfu.h"

#include "dfu/dfuprotocol.h"
#include "dfu/dfusearch.h"
#include "dfu/firmwarepackage.h"
#include "resources/varnakresources.h"

#include <hidapi/hidapi.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopedValueRollback>

#include <string>

using namespace dfu;

HIDDfu::HIDDfu(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::HIDDfu>())
{
    varnakInitResources(); // the form names icons of the resource tree
    ui->setupUi(this);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->hide();
    ui->stackedWidget->setCurrentIndex(0);
    setStyleSheet(QStringLiteral("HIDDfu{background:white}"));

    connect(&runner, &hiddfu_runner::error, this, &HIDDfu::thread_error);
    connect(&runner, &hiddfu_runner::progress, this, &HIDDfu::thread_progress);

    // Both stay disabled until connectDfu holds a device handle.
    ui->controlWidget->setEnabled(false);
    ui->stackedWidget->setEnabled(false);

    searchTimer.setParent(this);
    searchTimer.setInterval(kSearchIntervalMs);
    connect(&searchTimer, &QTimer::timeout, this, &HIDDfu::connectDfu);
    // Starts with the developer-only tools hidden.
    set_developer_mode(false);
}

HIDDfu::~HIDDfu()
{
    // The worker may still be writing through the handle and reading the
    // file: wait for it before either goes.
    runner.stop();
    dfuHandle.reset();
    closeSearchDialog();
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
    // Any earlier device is dropped, so a new search always starts disconnected.
    dfuHandle.reset();
    if (hid_init() != 0) {
        qCWarning(lcDfu) << "HID init failed";
        return false;
    }
    searchTimer.stop();
    closeSearchDialog();
    searchCount = 0;
    searchDialog =
        new QProgressDialog(tr("Search DFU Devices"), tr("Cancel"), 0, kSearchAttempts, this);
    searchDialog->setWindowModality(Qt::WindowModal);
    searchDialog->setMinimumDuration(0);
    // With auto-reset off, reaching the maximum does not reset the dialog; closeSearchDialog is
    // what hides it.
    searchDialog->setAutoReset(false);
    // The single shot only starts the repeating timer, whose first timeout comes one interval
    // later. The first attempt therefore runs at 1000 + 500 = 1500 ms.
    QTimer::singleShot(kSearchDelayMs, &searchTimer, qOverload<>(&QTimer::start));
    return true;
}

void HIDDfu::closeSearchDialog()
{
    if (searchDialog) {
        searchDialog->hide();
        // Deletion is deferred to the event loop. The member is cleared at once, so no later call
        // reaches a dialog that is about to go.
        searchDialog->deleteLater();
    }
    searchDialog = nullptr;
}

void HIDDfu::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The search dialog appears over the window, not before it.
    if (searchDialog && !searchDialog->wasCanceled()) {
        searchDialog->setValue(searchCount);
        searchDialog->show();
    }
}

void HIDDfu::connectDfu()
{
    // Setting the modal dialog's value runs the event loop, which may fire
    // the next tick inside this one.
    if (searching)
        return;
    // Cleared again on every return path by the rollback.
    QScopedValueRollback<bool> guard(searching, true);

    FoundDevice found = findDevice(dfuProduct, developerMode);
    const bool connected = bool(found.handle);
    if (connected) {
        ui->infoLabel->setText(found.serial);
        dfuHandle = std::move(found.handle);
        ui->statusBar->setText(found.info);
    }

    // On success the search ends and the dialog closes before the controls are enabled.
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
    // Searching goes on while attempts remain and the dialog was not cancelled. On the tenth
    // failure searchCount is 10, which is not below 10, so the search gives up; a cancel gives up
    // at the next tick.
    if (searchCount < kSearchAttempts && !(searchDialog && searchDialog->wasCanceled()))
        return;

    qCWarning(lcDfu) << "Give up DFU search";
    searchTimer.stop();
    closeSearchDialog();
    warn(tr("No DFU capable USB device available"));
    // Entered from the monitor, the program goes back to it (1); otherwise it ends (0).
    exitCode = returnToMonitor ? kExitMonitor : kExitQuit;
    QCoreApplication::quit();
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
    // The log takes rich text, so the text is escaped and shows literally.
    ui->dfuLog->append(QStringLiteral("<span>%1</span>").arg(text.toHtmlEscaped()));
}

void HIDDfu::on_dfuDropArea_changed(QString file)
{
    // Shows the log page and locks the controls before the checks. Failures after the file is
    // opened go back through cancelFlash.
    ui->stackedWidget->setCurrentIndex(1);
    ui->controlWidget->setEnabled(false);
    startFlash(file);
}

bool HIDDfu::checkFirmwarePackage(QFile *file, QString &info)
{
    // Messages name the file by its base name only.
    const QString name = QFileInfo(file->fileName()).fileName();
    QString text;
    // firmwareSize, which startFlash then uses as the image size, is passed to the check along
    // with info.
    switch (checkPackage(*file, dfuHandle.get(), info, firmwareSize)) {
    case PackageCheck::Ok:
        return true;
    case PackageCheck::Invalid:
        text = tr("Firmware package is invalid");
        break;
    case PackageCheck::NotPackage:
        text = tr("%1 is not a firmware package").arg(name);
        break;
    case PackageCheck::Incompatible:
        text = tr("Incompatible hardware detected.\n%1 firmware package is designed for a "
                  "different board")
                   .arg(name);
        break;
    }
    warn(text);
    // Closed here, and then released by the caller's cancelFlash.
    file->close();
    return false;
}

bool HIDDfu::startFlash(const QString &file)
{
    ui->dfuLog->clear();
    ui->progressBar->setValue(0);
    if (!dfuHandle) {
        warn(tr("The device is not connected"));
        return false;
    }
    // A set firmwareFile means a flash is running or being prepared.
    if (firmwareFile) {
        warn(tr("Busy flashing. Please wait"));
        return false;
    }
    ui->progressBar->show();
    // Unbuffered: the worker reads what is on disk, so a file changed after
    // the check is noticed instead of half served from a stale buffer.
    firmwareFile = std::make_unique<QFile>(file);
    if (!firmwareFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        warn(tr("Cannot read firmware file %1: %2").arg(file, firmwareFile->errorString()));
        cancelFlash();
        return false;
    }
    QString info;
    if (!checkFirmwarePackage(firmwareFile.get(), info)) {
        qCWarning(lcDfu) << "Check DFU file finished";
        cancelFlash();
        return false;
    }
    logLine(tr("Opened firmware file %1").arg(info));
    const qint64 size = firmwareSize;
    qCDebug(lcDfu).noquote() << "Firmware size:" << size
                             << QStringLiteral(" (0x%1)").arg(size, 8, 16, QLatin1Char('0'));

    DfuStatus status;
    if (!dfuGetStatus(dfuHandle.get(), status)) {
        warn(tr("Communication error: during %1").arg(QStringLiteral("get status")));
        cancelFlash();
        return false;
    }
    // Compared as unsigned. An image of 70000 bytes against a maxsize of 65536 is refused as 4464
    // bytes too big.
    if (quint64(size) > quint64(status.maxsize)) {
        warn(tr("Cannot flash this firmware - it is %1 bytes bigger than maximum flash space "
                "available")
                 .arg(quint64(size) - status.maxsize));
        cancelFlash();
        return false;
    }

    QMessageBox question(
        QMessageBox::Question, tr("Firmware Update"),
        tr("Update firmware to %1?").arg(info.isEmpty() ? QStringLiteral("<no info>") : info),
        QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    // No is the default, so pressing Enter does not start a flash.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) {
        cancelFlash();
        return false;
    }
    runner.start(dfuHandle.get(), firmwareFile.get(), size);
    return true;
}

void HIDDfu::cancelFlash()
{
    // Releasing the file closes it; the controls and the drop page are then restored.
    firmwareFile.reset();
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    ui->stackedWidget->setCurrentIndex(0);
}

void HIDDfu::finishFlash(bool ok)
{
    // Only called on the worker's last signal: it is done with the file.
    firmwareFile.reset();
    ui->controlWidget->setEnabled(true);
    ui->dfuDropArea->clear();
    // A failed flash ends this run with kExitUpdater, so start-up opens the updater again. A good
    // one stays open so the user can press Launch.
    if (!ok) {
        exitCode = kExitUpdater;
        QCoreApplication::quit();
    }
}

void HIDDfu::thread_progress(int prog)
{
    // The worker sends -1 once per status poll while erasing; each one adds a dot to the log.
    if (prog == -1) {
        ui->dfuLog->moveCursor(QTextCursor::End);
        ui->dfuLog->insertPlainText(QStringLiteral("."));
    } else {
        ui->progressBar->setValue(prog);
    }
}

void HIDDfu::thread_error(int code, QVariant param)
{
    switch (code) {
    case FlashDone:
        logLine(QStringLiteral("Flashed. Press 'Launch' to start using new firmware"));
        finishFlash(true);
        ui->progressBar->hide();
        break;
    case EraseFailed:
        warn(tr("Error erasing old firmware"));
        finishFlash(false);
        break;
    case CommError:
        warn(tr("Communication error: during %1").arg(param.toString()));
        finishFlash(false);
        break;
    case FileError:
        warn(tr("Error reading from file (%1)").arg(param.toString()));
        finishFlash(false);
        break;
    case WriteFailed:
        warn(tr("Error flasing new firmware. Internal error:") + QLatin1Char('\n') +
             param.toString());
        finishFlash(false);
        break;
    // StatusText only logs and leaves the flash running. Every other code ends it through
    // finishFlash.
    case StatusText:
        logLine(param.toString());
        break;
    default:
        warn(tr("Unknown error"));
        finishFlash(false);
        break;
    }
}

void HIDDfu::sendToolCommand(quint8 cmd)
{
    // Refused with no device, and also while a flash holds the file.
    if (!dfuHandle || firmwareFile)
        return;
    if (!commandSent(dfuCommand(dfuHandle.get(), cmd, 0)))
        return;
    // The command chooses the next mode: CmdSdfu quits (0), CmdRestart reopens the updater (2),
    // and any other command returns to the monitor (1).
    exitCode = cmd == CmdSdfu ? kExitQuit : cmd == CmdRestart ? kExitUpdater : kExitMonitor;
    // The device is leaving: nothing more may be sent, no file flashed.
    ui->controlWidget->setEnabled(false);
    ui->stackedWidget->setEnabled(false);
    // Tied to this window, so the quit is dropped if the window is destroyed first.
    QTimer::singleShot(kToolQuitDelayMs, this, []() { QCoreApplication::quit(); });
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
    if (firmwareFile) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}
