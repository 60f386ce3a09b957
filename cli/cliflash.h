#pragma once

#include "device/hidhandle.h"
#include "dfu/dfusearch.h"
#include "dfu/updatejob.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTextStream;

// Flashing a firmware package without a window (varnak --dfu --flash FILE):
// the terminal face of the update job, with the device search, a progress
// bar and one-line errors. A board found in its watchdog mode is first sent
// to firmware-update mode (0x13). After a flash the new firmware is
// launched. Runs on the main thread's event loop; the result comes with
// finished(code), one of the exit codes below.
//
// SIGINT, SIGTERM and SIGHUP are caught while it runs (start() to destruction):
// before the flash begins, a board this command switched is launched back
// and the code is Interrupted; during the flash, the flash stops, the board
// stays in firmware-update mode and the code is Interrupted.
class CommandLineFlash : public QObject
{
    Q_OBJECT

public:
    enum ExitCode {
        Flashed = 0,
        UsageError = 1,     // the command line (also the option parser's own code)
        FileUnreadable = 3, // the package file cannot be opened or read
        PackageRefused = 4, // not a package, invalid, for another board, too big
        NoDevice = 5,       // no board in either mode, several boards, or it did not come back
        Declined = 6,       // the question was not answered yes
        FlashFailed = 7,    // erase, transfer or device error: the board stays in DFU mode
        NotLaunched = 8,    // flashed, but the launch command did not reach the board
        HidUnavailable = 9, // the HID layer failed to initialise
        Interrupted = 130,  // SIGINT, SIGTERM or SIGHUP (128 + 2, as a shell reports Ctrl-C)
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
    // ("y" or "yes", in any case, is yes; anything else or none is no). A
    // signal that arrives while the question waits ends it as Interrupted.
    void setAsk(std::function<bool(const QString &question)> ask);

    void start();

signals:
    void finished(int code);

private:
    void searchTick();
    void connected();
    void onLog(const QString &line);
    void onProgress(int value);
    void onFinished(int outcome, const QString &text);
    void onSignal();
    void interrupt();
    bool askOnTerminal(const QString &question);
    void fail(ExitCode code, const QString &text);
    void end(ExitCode code);
    void endLine();
    // Sends a board this program put into DFU mode back to its firmware when
    // nothing was erased.
    void restore();
    bool launch();
    void foundBoard(dfu::FoundDevice &found);

    Options options;
    QTextStream &out;
    QTextStream &err;
    std::function<bool(const QString &)> ask;
    bool terminal = false; // out is a terminal: the bar redraws in place
    enum class Line { None, Text, Bar } line = Line::None; // what the terminal's last line holds
    hid::Handle handle;
    bool sentToDfu = false;
    bool done = false;
    bool interrupted = false;
    int lastShown = -1;
    int searchCount = 0;
    QTimer searchTimer;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    // Last: destroyed first, waiting for a running flash before the handle goes.
    UpdateJob job;
};
