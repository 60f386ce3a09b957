#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class BoardMonitor;
class QTimer;

namespace varnak::service
{
// The board thread's heartbeat comes at every ping (2500 ms) once the
// exchange is done; a slow board may hold an exchange this long on top.
constexpr int kPingIntervalMs = 2500;
constexpr int kSlowExchangeMs = 2500;
} // namespace varnak::service

// Tells systemd how the program is doing, one datagram each on the socket
// that NOTIFY_SOCKET names (the protocol of sd_notify(3)): READY=1 once the
// first board search has run, WATCHDOG=1 whenever the board thread shows it
// is alive, STATUS= with the board and whether it answers, STOPPING=1 at
// the end. Outside a service (NOTIFY_SOCKET unset) every call does nothing;
// WATCHDOG=1 goes out only when the unit asked for it (WatchdogSec=, seen as
// WATCHDOG_USEC for this process): at every heartbeat, and, when half the
// interval is shorter than a ping with a slow exchange, also every half
// interval for as long as the last heartbeat is no older than that (a
// warning at start says the interval is short). GUI thread.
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
    // A second part of STATUS= after the board's (the web server's state);
    // empty: none.
    void setServerState(const QString &text);
    // The warning about a short watchdog interval, empty when it is long
    // enough; `usec` as WATCHDOG_USEC gives it.
    static QString shortWatchdogWarning(quint64 usec);

public slots:
    void ready();
    // The board thread's heartbeat: WATCHDOG=1.
    void watchdog();
    // The board's part of STATUS=; sent only when the whole text changed.
    void status(const QString &text);
    void stopping();

private:
    void send(const QByteArray &state);
    void sendStatus();
    void padWatchdog();

    bool active = false;
    quint64 watchdogInterval = 0;
    bool readySent = false;
    QString boardText;
    QString serverText;
    QString lastStatus;
    QElapsedTimer lastHeartbeat;
    QTimer *watchdogPad = nullptr;
};
