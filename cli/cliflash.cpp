#include "cli/cliflash.h"

#include "device/wdgboard.h"
#include "device/wdgprotocol.h"
#include "dfu/dfuprotocol.h"
#include "dfu/dfusearch.h"

#include <hidapi/hidapi.h>

#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

using namespace dfu;

namespace
{

// One line: a text with line breaks (the window's boxes have them) is joined.
QString oneLine(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

constexpr int kBarWidth = 40;

// SIGINT, SIGTERM and SIGHUP (the terminal went away, or a reload that a
// flash cannot take) reach the event loop through a pipe: the handler only
// writes the signal's number to it. SIGUSR1 and SIGUSR2 are ignored: their
// default action would end the program in the middle of a flash.
int signalPipe[2] = {-1, -1};
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2};
struct sigaction previousActions[5];

void onSignalCaught(int sig)
{
    const int saved = errno;
    const char c = char(sig);
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
    errno = saved;
}

bool installSignalHandlers()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignalCaught;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    bool ok = true;
    int i = 0;
    for (int signal : kCaughtSignals)
        ok = ::sigaction(signal, &action, &previousActions[i++]) == 0 && ok;
    for (int signal : kIgnoredSignals)
        ok = ::sigaction(signal, &ignore, &previousActions[i++]) == 0 && ok;
    return ok;
}

void restoreSignalHandlers()
{
    int i = 0;
    for (int signal : kCaughtSignals)
        ::sigaction(signal, &previousActions[i++], nullptr);
    for (int signal : kIgnoredSignals)
        ::sigaction(signal, &previousActions[i++], nullptr);
}

// Takes a caught signal from the pipe; false when none is waiting.
bool takeSignal()
{
    char c = 0;
    bool any = false;
    while (signalPipe[0] >= 0 && ::read(signalPipe[0], &c, 1) == 1)
        any = true;
    return any;
}

bool signalWaiting()
{
    if (signalPipe[0] < 0)
        return false;
    pollfd p{signalPipe[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// A line from standard input, or nullopt when a signal came first. An empty
// line at the end of input.
std::optional<QByteArray> readAnswer()
{
    QByteArray answer;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
        const int n = ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return std::nullopt;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return answer;
        answer += c;
    }
}

} // namespace

CommandLineFlash::CommandLineFlash(const Options &options, QTextStream &out, QTextStream &err,
                                   QObject *parent)
    : QObject(parent), options(options), out(out), err(err)
{
    terminal = isatty(STDOUT_FILENO) == 1;
    ask = [this](const QString &question) { return askOnTerminal(question); };
    searchTimer.setInterval(kSearchIntervalMs);
    connect(&searchTimer, &QTimer::timeout, this, &CommandLineFlash::searchTick);
    connect(&job, &UpdateJob::logLine, this, &CommandLineFlash::onLog);
    connect(&job, &UpdateJob::progress, this, &CommandLineFlash::onProgress);
    connect(&job, &UpdateJob::finished, this, &CommandLineFlash::onFinished);
    job.setAsk([this](const QString &question) {
        endLine(); // the question starts a line of its own
        if (this->options.yes) {
            this->out << wdg::printable(question) << " yes (--yes)\n" << Qt::flush;
            return true;
        }
        return ask(wdg::printable(question));
    });
}

CommandLineFlash::~CommandLineFlash()
{
    job.wait();
    if (signalNotifier) {
        signalNotifier.reset();
        restoreSignalHandlers();
    }
}

void CommandLineFlash::setAsk(std::function<bool(const QString &)> answer)
{
    ask = std::move(answer);
}

bool CommandLineFlash::askOnTerminal(const QString &question)
{
    out << question << " [y/N] " << Qt::flush;
    const std::optional<QByteArray> answer = readAnswer();
    // Where the answer is not echoed to the same terminal (a pipe, a file),
    // nothing ends the question's line: end it, so that what follows has a
    // line of its own.
    if (!answer || answer->isEmpty() || !(isatty(STDIN_FILENO) && terminal))
        out << "\n" << Qt::flush;
    if (!answer)
        return false;
    const QString text = QString::fromLocal8Bit(*answer).trimmed().toLower();
    return text == QLatin1String("y") || text == QLatin1String("yes");
}

void CommandLineFlash::start()
{
    if (installSignalHandlers()) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        connect(signalNotifier.get(), &QSocketNotifier::activated, this,
                &CommandLineFlash::onSignal);
    }
    if (hid_init() != 0)
        return fail(HidUnavailable, QStringLiteral("The HID layer cannot be initialised"));

    // What can be told without the device is told before the board is
    // touched: a file that is no package never sends it to DFU mode.
    UpdateJob::Outcome outcome = UpdateJob::Flashed;
    QString text;
    if (!UpdateJob::inspect(options.file, outcome, text))
        return fail(outcome == UpdateJob::FileUnreadable ? FileUnreadable : PackageRefused, text);

    // Boards already in firmware-update mode: exactly one is flashed.
    const QStringList waiting = suitableSerials(QString::fromLatin1(kProduct), options.developer);
    if (waiting.size() > 1)
        return fail(NoDevice,
                    QStringLiteral("Several boards are in firmware-update mode (%1): unplug all "
                                   "but the one to flash")
                        .arg(wdg::printable(waiting.join(QStringLiteral(", ")))));
    FoundDevice found = findDevice(QString::fromLatin1(kProduct), options.developer);
    if (found.handle) {
        foundBoard(found);
        return connected();
    }

    // A board in its watchdog mode is sent to DFU mode, as the menu does.
    QStringList serials;
    for (const wdg::EnumeratedDevice &d : wdg::enumerate()) {
        if (d.genuine() && !d.serial.isEmpty() && !serials.contains(d.serial))
            serials << d.serial;
    }
    if (serials.isEmpty())
        return fail(NoDevice, UpdateJob::translated(QT_TRANSLATE_NOOP(
                                  "HIDDfu", "No DFU capable USB device available")));
    if (serials.size() > 1)
        return fail(NoDevice, QStringLiteral("Several boards are attached (%1): put the one to "
                                             "flash into firmware-update mode first")
                                  .arg(wdg::printable(serials.join(QStringLiteral(", ")))));
    wdg::Board board = wdg::Board::open(serials.first());
    if (!board.isOpen() || !board.send(wdg::CmdRebootToDfu).ok)
        return fail(NoDevice, QStringLiteral("The board %1 cannot be sent to firmware-update mode")
                                  .arg(wdg::printable(serials.first())));
    sentToDfu = true;
    out << "Sent the board " << wdg::printable(serials.first())
        << " to firmware-update mode; waiting for it\n"
        << Qt::flush;
    // The window's search timing: first attempt after 1.5 s, then every 0.5 s.
    QTimer::singleShot(kSearchDelayMs, &searchTimer, qOverload<>(&QTimer::start));
}

void CommandLineFlash::foundBoard(FoundDevice &found)
{
    handle = std::move(found.handle);
    // Device strings are shown as text: no control character reaches the
    // terminal.
    out << "Found the board in firmware-update mode: " << wdg::printable(found.serial) << " "
        << wdg::printable(found.info) << "\n"
        << Qt::flush;
}

void CommandLineFlash::searchTick()
{
    if (done)
        return searchTimer.stop();
    FoundDevice found = findDevice(QString::fromLatin1(kProduct), options.developer);
    if (found.handle) {
        searchTimer.stop();
        foundBoard(found);
        return connected();
    }
    if (++searchCount < kSearchAttempts)
        return;
    searchTimer.stop();
    fail(NoDevice, QStringLiteral("The board did not come back in firmware-update mode"));
}

void CommandLineFlash::connected()
{
    job.start(handle.get(), options.file);
}

void CommandLineFlash::endLine()
{
    if (line != Line::None)
        out << "\n" << Qt::flush;
    line = Line::None;
}

void CommandLineFlash::onLog(const QString &text)
{
    endLine();
    out << wdg::printable(text);
    // On a terminal the erase's dots follow on the same line.
    if (terminal)
        line = Line::Text;
    else
        out << "\n";
    out << Qt::flush;
}

void CommandLineFlash::onProgress(int value)
{
    if (value < 0) { // erasing: one dot per status poll, as the window's log
        if (terminal)
            out << "." << Qt::flush;
        return;
    }
    if (terminal) {
        if (line == Line::Text)
            endLine();
        line = Line::Bar;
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

void CommandLineFlash::onFinished(int outcome, const QString &text)
{
    endLine();
    switch (outcome) {
    case UpdateJob::Flashed:
        out << "Flashed.\n" << Qt::flush;
        if (!launch())
            return fail(NotLaunched, QStringLiteral("Flashed, but the launch command did not reach "
                                                    "the board: it stays in firmware-update mode"));
        out << "The new firmware is launched.\n" << Qt::flush;
        return end(Flashed);
    case UpdateJob::FileUnreadable:
        return fail(FileUnreadable, text);
    case UpdateJob::PackageRefused:
        return fail(PackageRefused, text);
    case UpdateJob::NotConfirmed:
        // A signal while the question waited: not an answer.
        if (signalWaiting() || interrupted) {
            takeSignal();
            return interrupt();
        }
        return fail(Declined, QStringLiteral("Not flashed: the update was not confirmed"));
    case UpdateJob::Interrupted:
        return end(Interrupted); // told when the signal came
    default:
        return fail(FlashFailed, text);
    }
}

void CommandLineFlash::onSignal()
{
    if (takeSignal())
        interrupt();
}

void CommandLineFlash::interrupt()
{
    if (done)
        return;
    // A second Ctrl-C ends the process at once.
    restoreSignalHandlers();
    endLine();
    if (job.isFlashing()) {
        if (interrupted)
            return;
        interrupted = true;
        err << "varnak: interrupted: the board stays in firmware-update mode with an incomplete "
               "image; flash it again: varnak --dfu --flash "
            << wdg::printable(options.file) << "\n"
            << Qt::flush;
        job.cancel(); // finished(Interrupted) follows
        return;
    }
    interrupted = true;
    err << "varnak: interrupted\n" << Qt::flush;
    searchTimer.stop();
    if (sentToDfu && !handle) {
        // Switched, but not found yet: one more look, to launch it back.
        FoundDevice found = findDevice(QString::fromLatin1(kProduct), options.developer);
        handle = std::move(found.handle);
        if (!handle)
            err << "varnak: the board has not come back yet; it may stay in firmware-update mode\n"
                << Qt::flush;
    }
    restore();
    end(Interrupted);
}

bool CommandLineFlash::launch()
{
    return handle && commandSent(dfuCommand(handle.get(), CmdLaunch, 0));
}

void CommandLineFlash::restore()
{
    if (sentToDfu && handle && launch())
        out << "The board was sent back to its firmware.\n" << Qt::flush;
}

void CommandLineFlash::fail(ExitCode code, const QString &message)
{
    err << "varnak: " << wdg::printable(oneLine(message)) << "\n" << Qt::flush;
    if (!job.flashStarted())
        restore(); // nothing was erased
    else if (code == FlashFailed)
        err << "varnak: the board stays in firmware-update mode; flash it again\n" << Qt::flush;
    end(code);
}

void CommandLineFlash::end(ExitCode code)
{
    if (done)
        return;
    done = true;
    searchTimer.stop();
    emit finished(code);
}
