#pragma once

#include "status/healthstatus.h"
#include "status/snapshot.h"

// The owner of the board state (the monitor core) as the web server's
// responder sees it. Called on the thread the owner lives on.
class StatusHost
{
public:
    virtual ~StatusHost() = default;
    virtual WatchdogSnapshot watchdogSnapshot() const = 0;
    virtual void statusPing() = 0;      // form action "ping"
    virtual void statusReset() = 0;     // form action "reset": as the Reset button
    virtual void statusHardReset() = 0; // form action "hreset": as the Power button
    // For GET /metrics; a host that counts nothing reports zeros.
    virtual WatchdogCounters watchdogCounters() const { return WatchdogCounters(); }
    // The health checks; a host without them reports them off.
    virtual HealthStatus healthStatus() const { return {}; }
};
