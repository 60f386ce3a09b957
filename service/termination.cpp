#include "service/termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Written by the handler, read by the object; -1 when none is installed.
volatile sig_atomic_t writeFd = -1;

void onSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (writeFd >= 0)
        (void)!::write(writeFd, &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

Termination::Termination(QObject *parent) : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Termination: no pipe for SIGTERM and SIGINT: %s", strerror(errno));
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Termination::readSignal);
    writeFd = pipeFds[1];
    setHandler(onSignal);
}

Termination::~Termination()
{
    setHandler(SIG_DFL);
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
    if (::read(pipeFds[0], &byte, 1) != 1)
        return;
    // The next one is not caught: a shutdown that hangs can still be ended.
    setHandler(SIG_DFL);
    notifier->setEnabled(false);
    emit requested(byte);
}
