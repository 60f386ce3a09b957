#pragma once

#include "device/hidhandle.h"
#include "dfu/hiddfu_runner.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QTextStream;

// Flashing a firmware package without a window (varnak --dfu --flash FILE):
// the updater window's package check, device search and flashing worker,
// with a progress bar and one-line errors on the terminal. A board found in
// its watchdog mode is first sent to firmware-update mode (0x13). After a
// flash the new firmware is launched. Runs on the main thread's event loop;
// the result comes with finished(code), one of the exit codes below.
class CommandLineFlash : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        Flashed = 0,
        UsageError = 1,     // the command line (also the option parser's own code)
        FileUnreadable = 3, // the package file cannot be opened
        PackageRefused = 4, // not a package, invalid, for another board, too big
        NoDevice = 5,       // no board in either mode, several boards, or it did not come back
        Declined = 6,       // the question was not answered yes
        FlashFailed = 7,    // erase, transfer or device error: the board stays in DFU mode
        NotLaunched = 8,    // flashed, but the launch command did not reach the board
        HidUnavailable = 9, // the HID layer failed to initialise
    };

    struct Options {
        QString file;
        bool yes = false;       // skip the question
        bool developer = false; // any manufacturer string, as the window in developer mode
    };

    CommandLineFlash(const Options &options, QTextStream &out, QTextStream &err,
                     QObject *parent = nullptr);
    ~CommandLineFlash() override;

    // How the question is answered; by default a line from standard input
    // ("y" or "yes", in any case, is yes; anything else or none is no).
    void setAsk(std::function<bool(const QString &question)> ask);

    void start();

signals:
    void finished(int code);

private:
    void searchTick();
    void connected();
    void onProgress(int value);
    void onError(int code, const QVariant &param);
    void fail(ExitCode code, const QString &text);
    void end(ExitCode code);
    // Sends a board this program put into DFU mode back to its firmware when
    // nothing was erased.
    void restore();
    bool launch();

    Options options;
    QTextStream &out;
    QTextStream &err;
    std::function<bool(const QString &)> ask;
    bool terminal = false; // out is a terminal: the bar redraws in place
    hid::Handle handle;
    std::unique_ptr<QFile> file;
    qint64 imageSize = 0;
    bool sentToDfu = false;
    bool started = false; // the flashing worker has the device: erasing may have begun
    bool done = false;
    int lastShown = -1;
    int searchCount = 0;
    QTimer searchTimer;
    // Last: destroyed first, waiting for a running flash before the handle
    // and the file go.
    hiddfu_runner runner;
};
