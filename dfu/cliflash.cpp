/*
 * Drives one command-line flash as a chain of event-loop steps. start checks the file without the
 * device, then either finds the board already in DFU mode or sends the single attached
 * watchdog-mode board there. In that case searchTimer calls searchTick until the board reappears.
 * connected checks the package against the device, asks, and hands handle and file to runner,
 * whose signals drive onProgress and onError. Every exit goes through fail or end, and end emits
 * finished once; the started flag decides whether a failure launches the board back or leaves it
 * in DFU mode.
 */
#include "dfu/cliflash.h"

#include "device/wdgboard.h"
#include "device/wdgprotocol.h"
#include "dfu/dfuprotocol.h"
#include "dfu/dfusearch.h"
#include "dfu/firmwarepackage.h"
#include "dfu/hiddfu.h"

#include <hidapi/hidapi.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace dfu;

namespace
{

// The updater window's texts, so that both speak alike (and translate alike).
QString text(const char *source)
{
    return QCoreApplication::translate("HIDDfu", source);
}

// One line: a text with line breaks (the window's boxes have them) is joined.
QString oneLine(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// readLine gives an empty string at end of input, so a closed standard input counts as no.
bool askOnTerminal(const QString &question)
{
    QTextStream out(stdout);
    out << question << " [y/N] " << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

constexpr int kBarWidth = 40;

} // namespace

CommandLineFlash::CommandLineFlash(const Options &options, QTextStream &out, QTextStream &err,
                                   QObject *parent)
    : QObject(parent), options(options), out(out), err(err), ask(askOnTerminal)
{
    // Decided once from the process's real standard output, not from the stream passed in.
    terminal = isatty(STDOUT_FILENO) == 1;
    searchTimer.setInterval(HIDDfu::kSearchIntervalMs);
    connect(&searchTimer, &QTimer::timeout, this, &CommandLineFlash::searchTick);
    connect(&runner, &hiddfu_runner::progress, this, &CommandLineFlash::onProgress);
    connect(&runner, &hiddfu_runner::error, this, &CommandLineFlash::onError);
}

CommandLineFlash::~CommandLineFlash()
{
    // Stops the worker before any member is released, so no flash runs on a handle and file that
    // are closing.
    runner.stop();
}

void CommandLineFlash::setAsk(std::function<bool(const QString &)> answer)
{
    ask = std::move(answer);
}

void CommandLineFlash::start()
{
    // Failing here leaves started false, but restore finds no handle and sends nothing.
    if (hid_init() != 0)
        return fail(HidUnavailable, QStringLiteral("The HID layer cannot be initialised"));

    // Unbuffered, as in the window: the worker reads what is on disk.
    file = std::make_unique<QFile>(options.file);
    // Kept as a member: connected rereads it from the start and the worker reads from it.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(
            FileUnreadable,
            text("Cannot read firmware file %1: %2").arg(options.file, file->errorString()));

    // What can be told without the device is told before the board is
    // touched: a file that is no package never sends it to DFU mode.
    const QString name = QFileInfo(options.file).fileName();
    QString info;
    qint64 size = 0;
    // The size from this call is discarded; imageSize is set by the second check in connected.
    switch (checkPackage(*file, nullptr, info, size)) {
    case PackageCheck::Invalid:
        return fail(PackageRefused, text("Firmware package is invalid"));
    case PackageCheck::NotPackage:
        return fail(PackageRefused, text("%1 is not a firmware package").arg(name));
    case PackageCheck::Ok:
    case PackageCheck::Incompatible: // the board id is checked against the device below
        break;
    }

    // A board already in DFU mode goes straight on with sentToDfu false, so a later failure leaves
    // it where it was found.
    FoundDevice found = findDevice(QString::fromLatin1(kProduct), options.developer);
    if (found.handle) {
        handle = std::move(found.handle);
        out << "Found the board in firmware-update mode: " << found.serial << " " << found.info
            << "\n"
            << Qt::flush;
        return connected();
    }

    // A board in its watchdog mode is sent to DFU mode, as the menu does.
    QStringList serials;
    // A serial seen more than once counts as one board, and an empty serial cannot name a board to
    // open.
    for (const wdg::EnumeratedDevice &d : wdg::enumerate()) {
        if (d.genuine() && !d.serial.isEmpty() && !serials.contains(d.serial))
            serials << d.serial;
    }
    if (serials.isEmpty())
        return fail(NoDevice, text("No DFU capable USB device available"));
    // With two or more distinct serials nothing is sent to any board; the serials are cleaned
    // before they are printed.
    if (serials.size() > 1)
        return fail(NoDevice, QStringLiteral("Several boards are attached (%1): put the one to "
                                             "flash into firmware-update mode first")
                                  .arg(wdg::printable(serials.join(QStringLiteral(", ")))));
    wdg::Board board = wdg::Board::open(serials.first());
    // Only a send reporting ok marks the board as this program's to restore.
    if (!board.isOpen() || !board.send(wdg::CmdRebootToDfu).ok)
        return fail(NoDevice, QStringLiteral("The board %1 cannot be sent to firmware-update mode")
                                  .arg(wdg::printable(serials.first())));
    sentToDfu = true;
    out << "Sent the board " << wdg::printable(serials.first())
        << " to firmware-update mode; waiting for it\n"
        << Qt::flush;
    // The window's search timing: first attempt after 1.5 s, then every 0.5 s.
    QTimer::singleShot(HIDDfu::kSearchDelayMs, &searchTimer, qOverload<>(&QTimer::start));
}

void CommandLineFlash::searchTick()
{
    FoundDevice found = findDevice(QString::fromLatin1(kProduct), options.developer);
    if (found.handle) {
        searchTimer.stop();
        handle = std::move(found.handle);
        out << "Found the board in firmware-update mode: " << found.serial << " " << found.info
            << "\n"
            << Qt::flush;
        return connected();
    }
    // Each miss counts; the search gives up after kSearchAttempts misses, and restore then has no
    // handle to launch.
    if (++searchCount < HIDDfu::kSearchAttempts)
        return;
    searchTimer.stop();
    fail(NoDevice, QStringLiteral("The board did not come back in firmware-update mode"));
}

void CommandLineFlash::connected()
{
    const QString name = QFileInfo(options.file).fileName();
    QString info;
    // The check in start has already read the file, so it is rewound first.
    if (!file->seek(0))
        return fail(
            FileUnreadable,
            text("Cannot read firmware file %1: %2").arg(options.file, file->errorString()));
    // With the handle the board id is compared, so Incompatible now means another board; imageSize
    // is set here for the size test and the worker.
    switch (checkPackage(*file, handle.get(), info, imageSize)) {
    case PackageCheck::Ok:
        break;
    case PackageCheck::Invalid:
        return fail(PackageRefused, text("Firmware package is invalid"));
    case PackageCheck::NotPackage:
        return fail(PackageRefused, text("%1 is not a firmware package").arg(name));
    case PackageCheck::Incompatible:
        return fail(PackageRefused, text("Incompatible hardware detected.\n%1 firmware package is "
                                         "designed for a different board")
                                        .arg(name));
    }
    DfuStatus status;
    // maxsize comes from a fresh GET STAT; started is still false, so a failure here launches back
    // a board this program sent.
    if (!dfuGetStatus(handle.get(), status))
        return fail(FlashFailed,
                    text("Communication error: during %1").arg(QStringLiteral("get status")));
    // Both sides are widened to 64 bits: imageSize 70000 against maxsize 65536 reports 3464 bytes.
    if (quint64(imageSize) > quint64(status.maxsize))
        return fail(PackageRefused, text("Cannot flash this firmware - it is %1 bytes bigger than "
                                         "maximum flash space available")
                                        .arg(quint64(imageSize) - status.maxsize));

    const QString question =
        text("Update firmware to %1?").arg(info.isEmpty() ? QStringLiteral("<no info>") : info);
    // The question carries GET INFO text from the device, so it is cleaned before it is printed or
    // asked.
    if (options.yes) {
        out << wdg::printable(question) << " yes (--yes)\n" << Qt::flush;
    } else if (!ask(wdg::printable(question))) {
        return fail(Declined, QStringLiteral("Not flashed: the update was not confirmed"));
    }
    // Set before the worker starts: from here a failure no longer launches the board back, since
    // erasing may have begun.
    started = true;
    runner.start(handle.get(), file.get(), imageSize);
}

void CommandLineFlash::onProgress(int value)
{
    if (value < 0) { // erasing: one dot per status poll, as the window's log
        if (terminal)
            out << "." << Qt::flush;
        return;
    }
    if (terminal) {
        // Integer scaling: 57 % fills 57*40/100 = 22 cells and leaves 18, and the carriage return
        // redraws over the previous bar.
        const int filled = value * kBarWidth / 100;
        out << "\rFlashing [" << QString(filled, QLatin1Char('#'))
            << QString(kBarWidth - filled, QLatin1Char('-')) << "] "
            << QString::number(value).rightJustified(3) << " %" << Qt::flush;
    } else if (value / 10 != lastShown / 10 || lastShown < 0) {
        // Not a terminal (a log, a pipe): a line every 10 %.
        out << "Flashing " << value << " %\n" << Qt::flush;
    }
    lastShown = value;
}

void CommandLineFlash::onError(int code, const QVariant &param)
{
    if (code == StatusText) {
        // On a terminal each status text starts a new line except Erasing..., and ends none, so
        // the erase dots follow it; elsewhere each text is one line.
        out << (terminal && param.toString() != QLatin1String("Erasing...") ? "\n" : "")
            << param.toString() << (terminal ? "" : "\n") << Qt::flush;
        return;
    }
    if (terminal)
        out << "\n" << Qt::flush;
    file.reset(); // the worker's last signal: it is done with the file
    switch (code) {
    case FlashDone:
        out << "Flashed.\n" << Qt::flush;
        // The run counts as Flashed only once the launch command is written; otherwise the board
        // stays in DFU mode.
        if (!launch())
            return fail(NotLaunched, QStringLiteral("Flashed, but the launch command did not reach "
                                                    "the board: it stays in firmware-update mode"));
        out << "The new firmware is launched.\n" << Qt::flush;
        return end(Flashed);
    case EraseFailed:
        return fail(FlashFailed, text("Error erasing old firmware"));
    case CommError:
        return fail(FlashFailed, text("Communication error: during %1").arg(param.toString()));
    case FileError:
        return fail(FlashFailed, text("Error reading from file (%1)").arg(param.toString()));
    case WriteFailed:
        return fail(FlashFailed, text("Error flasing new firmware. Internal error:") +
                                     QLatin1Char(' ') + param.toString());
    // Interrupted and any code not listed end here.
    default:
        return fail(FlashFailed, text("Unknown error"));
    }
}

bool CommandLineFlash::launch()
{
    // A null handle gives false without writing; otherwise only a full six-byte command report
    // counts.
    return handle && commandSent(dfuCommand(handle.get(), CmdLaunch, 0));
}

void CommandLineFlash::restore()
{
    // Only a board this program sent to DFU mode and then found again is launched back.
    if (sentToDfu && handle && launch())
        out << "The board was sent back to its firmware.\n" << Qt::flush;
}

void CommandLineFlash::fail(ExitCode code, const QString &message)
{
    // Line breaks from the window's texts are joined before cleaning, so every error is one line
    // on err.
    err << "varnak: " << wdg::printable(oneLine(message)) << "\n" << Qt::flush;
    if (!started)
        restore(); // nothing was erased
    else if (code == FlashFailed)
        err << "varnak: the board stays in firmware-update mode; flash it again\n" << Qt::flush;
    end(code);
}

void CommandLineFlash::end(ExitCode code)
{
    // Guards against a second finished if another result follows the first.
    if (done)
        return;
    done = true;
    emit finished(code);
}
