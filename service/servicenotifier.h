#pragma once

#include <QObject>
#include <QString>

class BoardMonitor;

// Tells systemd how the program is doing, one datagram each on the socket
// that NOTIFY_SOCKET names (the protocol of sd_notify(3)): READY=1 once the
// first board search has run, WATCHDOG=1 whenever the board thread shows it
// is alive, STATUS= with the board and whether it answers, STOPPING=1 at
// the end. Outside a service (NOTIFY_SOCKET unset) every call does nothing;
// WATCHDOG=1 goes out only when the unit asked for it (WatchdogSec=, seen as
// WATCHDOG_USEC for this process). GUI thread.
class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    // Whether a service manager listens (NOTIFY_SOCKET).
    bool isActive() const { return active; }
    // The unit's watchdog interval in microseconds, 0 when it has none.
    quint64 watchdogUsec() const { return watchdogInterval; }

    // Follows a monitor core for as long as both live: READY=1 after its
    // first search, WATCHDOG=1 at its heartbeat, STATUS= at its changes.
    void watch(BoardMonitor *monitor);
    // The STATUS= text: the board and whether it answers.
    static QString boardStatus(const BoardMonitor &monitor);

public slots:
    void ready();
    void watchdog();
    // Sent only when the text changed.
    void status(const QString &text);
    void stopping();

private:
    void send(const QByteArray &state);

    bool active = false;
    quint64 watchdogInterval = 0;
    bool readySent = false;
    QString lastStatus;
};
