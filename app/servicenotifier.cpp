/*
 * Reports the board monitor's progress to the service manager through sd_notify. READY goes out
 * once, after the monitor's first search; WATCHDOG goes out on each heartbeat when a watchdog
 * interval was found; a STATUS line is rebuilt from the monitor on each state change. Nothing is
 * sent unless NOTIFY_SOCKET was set at construction. watch() must be called to connect the
 * monitor's signals.
 */
#include "app/servicenotifier.h"

#include "device/wdgprotocol.h"
#include "monitor/boardmonitor.h"

#include <QLoggingCategory>

#include <systemd/sd-daemon.h>

#include <cstring>

namespace
{
Q_LOGGING_CATEGORY(lcService, "varnak.service", QtInfoMsg)
}

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    // Read once: with NOTIFY_SOCKET unset or empty, send() drops every message, the watchdog's
    // included.
    active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // Checks WATCHDOG_PID too: a watchdog meant for a parent is not ours.
    if (active && sd_watchdog_enabled(0, &usec) > 0)
        watchdogInterval = usec;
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
    if (!monitor.hidAvailable())
        return tr("The HID layer cannot be initialised");
    const QString serial = wdg::printable(monitor.selectedSerial());
    if (serial.isEmpty())
        return tr("No watchdog board found");
    // An unidentified board is named by its serial alone.
    const QString board =
        monitor.isIdentified() ? QStringLiteral("%1 %2").arg(monitor.model(), serial) : serial;
    const QString text =
        monitor.isAnswering() ? tr("%1 answers").arg(board) : tr("%1 does not answer").arg(board);
    return monitor.pingsHeld() ? text + tr("; pings held by the health check") : text;
}

void ServiceNotifier::ready()
{
    // searched may fire after every search; only the first reports readiness.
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
    // State changes that produce the same text send nothing.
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
    const int result = sd_notify(0, state.constData());
    if (result < 0)
        qCWarning(lcService) << "sd_notify failed:" << std::strerror(-result);
}
