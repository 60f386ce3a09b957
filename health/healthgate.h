#pragma once

#include <QtGlobal>

namespace health
{

// Decides from the rounds' results when the pings are held: after `failures`
// failed rounds in a row, and when a repair command can run, only after it
// ran once at that count and the next round failed too. One round that
// passes (or in which nothing could run) ends the streak and releases the
// pings at once. Plain logic, no clock: the runner feeds it one round per
// interval.
class Gate
{
public:
    struct Step {
        bool runRepair = false; // run the repair command now
        bool hold = false;      // hold the pings from now on
        bool release = false;   // held until now: ping again
        int endedStreak = 0;    // a streak of failures that ended without a hold
    };

    Step feed(bool failed, int failures, bool repairUsable);

    int streak() const { return m_streak; }
    bool held() const { return m_held; }
    bool repairRan() const { return m_repairRan; }
    quint64 failuresTotal() const { return m_failuresTotal; }

private:
    int m_streak = 0;
    bool m_held = false;
    bool m_repairRan = false;
    quint64 m_failuresTotal = 0;
};

} // namespace health
