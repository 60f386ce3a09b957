#pragma once

#include "status/healthstatus.h"
#include "status/resethistory.h"
#include "status/snapshot.h"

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
