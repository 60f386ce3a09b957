/*
 * Carries SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 from a signal handler to the event loop.
 * The constructor opens a non-blocking pipe, publishes its write end in writeFd and installs
 * onSignal, which writes the signal number as one byte. A QSocketNotifier on the read end runs
 * readSignal, which drains those bytes and emits the matching Qt signal. The destructor restores
 * the default actions before it closes the pipe.
 */
#include "service/termination.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace
{

Q_LOGGING_CATEGORY(lcSignals, "varnak.service", QtInfoMsg)

// Written by the handler, read by the object; -1 when none is installed.
volatile sig_atomic_t writeFd = -1;

void onSignal(int signal)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (writeFd >= 0)
        (void)!::write(writeFd, &byte, 1);
    errno = savedErrno;
}

void setHandler(std::initializer_list<int> which, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted elsewhere in the program restart instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : which)
        sigaction(signal, &action, nullptr);
}

constexpr std::initializer_list<int> kStopSignals = {SIGTERM, SIGINT};
constexpr std::initializer_list<int> kOtherSignals = {SIGHUP, SIGUSR1, SIGUSR2};

} // namespace

Termination::Termination(QObject *parent) : QObject(parent)
{
    // O_NONBLOCK keeps a full pipe from blocking inside the handler, and lets the read loop end
    // once the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // No handler is installed, so every signal keeps its default action.
        qWarning("Termination: no pipe for SIGTERM and SIGINT: %s", strerror(errno));
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Termination::readSignal);
    // The pipe is published before the handlers go in, so the first signal already finds it.
    writeFd = pipeFds[1];
    setHandler(kStopSignals, onSignal);
    setHandler(kOtherSignals, onSignal);
}

Termination::~Termination()
{
    setHandler(kStopSignals, SIG_DFL);
    setHandler(kOtherSignals, SIG_DFL);
    writeFd = -1;
    for (int fd : pipeFds)
        if (fd >= 0)
            ::close(fd);
}

QString Termination::signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGUSR1:
        return QStringLiteral("SIGUSR1");
    case SIGUSR2:
        return QStringLiteral("SIGUSR2");
    default:
        return QString::number(signal);
    }
}

QString Termination::stoppedBy(int signal)
{
    return tr("Stopped by signal %1").arg(signalName(signal));
}

void Termination::readSignal()
{
    unsigned char byte = 0;
    // One activation may stand for several bytes, so the loop reads until none are left.
    while (::read(pipeFds[0], &byte, 1) == 1) {
        switch (byte) {
        case SIGHUP:
            emit reloadRequested();
            break;
        case SIGTERM:
        case SIGINT:
            // The next one is not caught: a shutdown that hangs can still
            // be ended.
            setHandler(kStopSignals, SIG_DFL);
            // Any bytes still in the pipe stay unread from here on.
            notifier->setEnabled(false);
            emit requested(byte);
            return;
        default:
            qCInfo(lcSignals, "Ignored signal %s", qPrintable(signalName(byte)));
            break;
        }
    }
}
