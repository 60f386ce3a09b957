#pragma once

#include "device/hidhandle.h"
#include "dfu/updatejob.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <memory>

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
// Owns the DFU device handle and the update job (which holds the image in
// memory). While a flash runs, only the worker uses the handle: the controls
// are disabled, a second file is refused, closing is refused with a message,
// and destruction waits for the flash before closing the handle.
class HIDDfu : public QWidget
{
    Q_OBJECT

public:
    // Mode codes left in exitCode.
    static constexpr int kExitQuit = 0;
    static constexpr int kExitMonitor = 1;
    static constexpr int kExitUpdater = 2;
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
    // Closing it then returns there too: a board that holds its old firmware
    // is launched back first; one left with an incomplete image is not.
    void setReturnToMonitor(bool on) { returnToMonitor = on; }
    // The board holds an incomplete image: a flash failed (in this window or
    // the one before it). Start-up carries it from window to window.
    void setIncompleteImage(bool on) { incompleteImage = on; }
    bool hasIncompleteImage() const { return incompleteImage; }
    // Test seam: the search's first delay and interval, and the delay of the
    // quit after a tool command (defaults: 1000, 500 and 2000 ms).
    void setTimings(int searchDelayMs, int searchIntervalMs, int toolQuitDelayMs);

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
    void thread_progress(int prog);
    void job_finished(int outcome, const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool startFlash(const QString &file);
    void cancelFlash();
    void finishFlash(bool ok);
    void sendToolCommand(quint8 cmd);
    bool ask(const QString &question);
    void warn(const QString &text);
    void logLine(const QString &text);
    void closeSearchDialog();
    void placeSearchDialog();
    void quitLater();

    const std::unique_ptr<Ui::HIDDfu> ui;
    bool developerMode = false;
    // Declared before the job: closed only after the job's flash has ended.
    hid::Handle dfuHandle;
    UpdateJob job;
    QTimer searchTimer;
    QPointer<QProgressDialog> searchDialog;
    int searchCount = 0;
    bool searching = false; // a search attempt is running (re-entry guard)
    bool returnToMonitor = false;
    bool incompleteImage = false;
    bool leaving = false; // a tool command was sent: the window is about to end
    int searchDelayMs;
    int toolQuitDelayMs = kToolQuitDelayMs;
};
