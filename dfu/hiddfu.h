#pragma once

#include "device/hidhandle.h"
#include "dfu/hiddfu_runner.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <memory>

class QFile;
class QProgressDialog;

namespace Ui
{
class HIDDfu;
}

// The window of the firmware-update mode: searches for a board in DFU mode,
// connects to the first suitable one, checks a chosen package against it and
// flashes it on the flashing thread, and sends the device its launch,
// restart and switch commands. When its event loop ends, exitCode tells
// start-up what to run next: 0 quit, 1 the monitor window, 2 this window again.
//
// Owns the DFU device handle and the package file. While a flash runs, only
// the worker uses them: the controls are disabled, a second file is refused,
// closing is ignored, and destruction waits for the thread before closing
// the handle.
class HIDDfu : public QWidget
{
    Q_OBJECT

public:
    // Mode codes left in exitCode.
    static constexpr int kExitQuit = 0;
    static constexpr int kExitMonitor = 1;
    static constexpr int kExitUpdater = 2;
    // Search: first attempt 1500 ms after startDfuSearch(), then every 500 ms,
    // at most 10 failed attempts.
    static constexpr int kSearchDelayMs = 1000;
    static constexpr int kSearchIntervalMs = 500;
    static constexpr int kSearchAttempts = 10;
    // A tool command ends the window this long after the device got it.
    static constexpr int kToolQuitDelayMs = 2000;

    explicit HIDDfu(QWidget *parent = nullptr);
    ~HIDDfu() override;

    void set_developer_mode(bool on);
    void setAboutVisible(bool on);
    // Initialises the HID layer and starts the device search; false when the
    // HID layer is unavailable.
    bool startDfuSearch();
    // Entered from the monitor window's "Firmware Update": giving up the
    // device search returns there (1) instead of ending the program (0), so
    // the pings, the journal and the web server go on.
    void setReturnToMonitor(bool on) { returnToMonitor = on; }

    int exitCode = kExitQuit;
    QString dfuProduct;

public slots:
    void connectDfu();
    void on_dfuDropArea_changed(QString file);
    void on_aboutTool_clicked();
    void on_launchTool_clicked();
    void on_restartTool_clicked();
    void on_sdfuTool_clicked();
    void on_eStorTool_clicked();
    void thread_error(int code, QVariant param);
    void thread_progress(int prog);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool startFlash(const QString &file);
    void cancelFlash();
    void finishFlash(bool ok);
    void sendToolCommand(quint8 cmd);
    bool checkFirmwarePackage(QFile *file, QString &info);
    void warn(const QString &text);
    void logLine(const QString &text);
    void closeSearchDialog();

    const std::unique_ptr<Ui::HIDDfu> ui;
    bool developerMode = false;
    // Declared before the runner: freed only after its thread has ended.
    std::unique_ptr<QFile> firmwareFile;
    qint64 firmwareSize = 0;
    hid::Handle dfuHandle;
    hiddfu_runner runner;
    QTimer searchTimer;
    QPointer<QProgressDialog> searchDialog;
    int searchCount = 0;
    bool searching = false; // a search attempt is running (re-entry guard)
    bool returnToMonitor = false;
};
