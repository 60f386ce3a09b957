#pragma once

#include "device/wdgprotocol.h"
#include "status/healthstatus.h"
#include "status/resethistory.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// What the status page and the JSON document report about the selected board.
struct WatchdogSnapshot {
    QString serial;  // the selected board's serial as shown; empty = no board listed
    QString model;   // wdgModel
    QString version; // wdgVersion (16 chars from the device, untrusted)
    QDateTime lastReply;
    wdg::ChannelStatus channels; // of the last good status report
    // A board is selected and identified as a Torva or Selk, and it is in no
    // trouble: not three failed pings in a row, not vanished from the list,
    // not unreachable or denied, since its last good status report.
    bool answering = false;
    // A good status report came: lastReply and channels are its (before
    // one, lastReply is the monitor's start).
    bool reported = false;
};

// Every field; the JSON answer is cached until its snapshot differs.
inline bool operator==(const WatchdogSnapshot &a, const WatchdogSnapshot &b)
{
    return a.serial == b.serial && a.model == b.model && a.version == b.version &&
           a.lastReply == b.lastReply && a.channels == b.channels && a.answering == b.answering &&
           a.reported == b.reported;
}

// What the monitor counts and knows beyond the page's snapshot.
struct WatchdogCounters {
    bool identified = false; // the selected board answered as a Torva or Selk
    // Since the last good status report of any board, or since the monitor
    // was built when none came yet: an alert on it also fires for a board
    // that never answered.
    qint64 reportAgeMs = 0;
    quint64 pings = 0;       // ping commands (polls and the page's "Update")
    quint64 failedPings = 0; // pings that brought no good status report back
    int failedInRow = 0;     // polls of the selected board that failed since its last good one
    // Action commands that reached the board, by kind.
    quint64 resets = 0;
    quint64 hardResets = 0;
    quint64 shutDowns = 0;
};

// The owner of the board state (the monitor core) as the web server's
// responder sees it. Called on the thread the owner lives on.
class StatusHost
{
public:
    virtual ~StatusHost() = default;
    virtual WatchdogSnapshot watchdogSnapshot() const = 0;
    virtual void statusPing() = 0; // form action "ping"
    // Form actions "reset" and "hreset": as the Reset and Power buttons; `by`
    // names the web client (its address and user) for the reset record.
    virtual void statusReset(const resets::Requester &by) = 0;
    virtual void statusHardReset(const resets::Requester &by) = 0;
    // For GET /metrics; a host that counts nothing reports zeros.
    virtual WatchdogCounters watchdogCounters() const { return WatchdogCounters(); }
    // The health checks; a host without them reports them off.
    virtual HealthStatus healthStatus() const { return {}; }
    // The reset record; a host without one has none.
    virtual resets::History resetHistory() const { return {}; }
};
