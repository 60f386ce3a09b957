#include "service/servicenotifier.h"

#include "monitor/boardmonitor.h"

#include <QLoggingCategory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace
{
Q_LOGGING_CATEGORY(lcService, "varnak.service", QtInfoMsg)

// The notification protocol spoken directly (it is one datagram), so the
// program does not map libsystemd and the libraries it pulls in.

// Sends `state` to the service manager's socket `address`: a file system
// path, or an abstract socket name written with a leading '@'. Returns 0 or
// an errno value.
int notifyDatagram(const QByteArray &address, const QByteArray &state)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (address.size() < 2 || address.size() >= int(sizeof addr.sun_path) ||
        (address.at(0) != '/' && address.at(0) != '@'))
        return EAFNOSUPPORT;
    std::memcpy(addr.sun_path, address.constData(), size_t(address.size()));
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract: the length below ends the name
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    ssize_t sent;
    do {
        sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&addr), length);
    } while (sent < 0 && errno == EINTR);
    const int error = sent < 0 ? errno : 0;
    ::close(fd);
    return error;
}

// The unit's watchdog interval (WATCHDOG_USEC) when it is meant for this
// process (WATCHDOG_PID unset or ours); 0 otherwise or when either is not a
// number.
quint64 unitWatchdogUsec()
{
    bool ok = false;
    const quint64 usec = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return 0;
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && (pid.toLongLong(&ok) != qint64(::getpid()) || !ok))
        return 0;
    return usec;
}
} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    // Checks WATCHDOG_PID too: a watchdog meant for a parent is not ours.
    if (active)
        watchdogInterval = unitWatchdogUsec();
}

void ServiceNotifier::watch(BoardMonitor *monitor)
{
    connect(monitor, &BoardMonitor::searched, this, &ServiceNotifier::ready);
    connect(monitor, &BoardMonitor::heartbeat, this, &ServiceNotifier::watchdog);
    connect(monitor, &BoardMonitor::stateChanged, this,
            [this, monitor]() { status(boardStatus(*monitor)); });
}

QString ServiceNotifier::boardStatus(const BoardMonitor &monitor)
{
    return BoardPresenter::serviceStatus(monitor.watchdogSnapshot());
}

void ServiceNotifier::ready()
{
    if (readySent)
        return;
    readySent = true;
    send("READY=1");
}

void ServiceNotifier::watchdog()
{
    if (watchdogInterval > 0)
        send("WATCHDOG=1");
}

void ServiceNotifier::status(const QString &text)
{
    if (text == lastStatus)
        return;
    lastStatus = text;
    // One line: the protocol separates its assignments with line feeds.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + line.toUtf8());
}

void ServiceNotifier::stopping()
{
    send("STOPPING=1");
}

void ServiceNotifier::send(const QByteArray &state)
{
    if (!active)
        return;
    const int error = notifyDatagram(qgetenv("NOTIFY_SOCKET"), state);
    if (error != 0)
        qCWarning(lcService) << "Cannot notify the service manager:" << std::strerror(error);
}
