#pragma once

#include "health/healthconfig.h"

#include <QVector>
#include <QtGlobal>

namespace health
{

// What the round decisions read of the settings, in milliseconds.
struct Policy {
    qint64 intervalMs = qint64(kDefaultInterval * 1000);
    int failures = kDefaultFailures;
    bool repairUsable = false; // a repair command is set and can run
    qint64 repairTimeoutMs = qint64(kDefaultRepairTimeout * 1000);
    Mode mode = Mode::Enforce;
    qint64 startDelayMs = qint64(kDefaultStartDelay * 1000);
    int maxResets = kDefaultMaxResets;
    qint64 resetWindowMs = qint64(kDefaultResetWindow * 1000);
    Action action = Action::Hold;
    bool rebootUsable = true; // the reboot command can run
    qint64 rebootTimeoutMs = qint64(kDefaultRebootTimeout * 1000);
    qint64 resetCountFromMs = 0; // UTC; resets before it do not count

    static Policy from(const Config &config, bool repairUsable, bool rebootUsable);
};

// Decides, round by round, what the health guard does: when the next round
// runs, when the repair runs (and how long it may take), when the pings are
// held and released, what observe mode, the start delay, the reset-loop cap
// and the reboot action change in that. Plain logic: the caller gives each
// round's verdict and the monotonic clock, and carries out the step.
//
// After `failures` failed rounds in a row, the repair command runs once (when
// one can run); when the next round fails too the action follows: a hold, or
// with the reboot action the reboot command once, pings going on for its
// timeout, then a hold. One round that passes (or in which nothing could run)
// ends the streak and releases the pings at once. Within the start delay the
// count is reached without acting. In observe mode nothing is run or held:
// each would-be step is reported. Observe mode is also forced when more holds
// than "MaxResets" ended in a reset within "ResetWindow" before the start,
// until the settings change.
class Gate
{
public:
    struct Step {
        bool runRepair = false;     // run the repair command now
        bool runReboot = false;     // run the reboot command now
        bool hold = false;          // hold the pings from now on
        bool release = false;       // held until now: ping again
        bool wouldRepair = false;   // observe mode: the repair would run now
        bool wouldHold = false;     // observe mode: the action would follow now
        bool wouldHoldEnds = false; // observe mode: the would-be hold is over
        bool startDelay = false;    // the count is reached, but within the start delay
        bool observeForced = false; // the reset-loop cap switched to observe mode now
        int endedStreak = 0;        // a streak of failures that ended without an action
        qint64 repairTimeoutMs = 0;
        qint64 nextRoundInMs = 0; // the next round starts this long after the round's end
        qint64 deadlineInMs = -1; // call deadline() this long from now (reboot timeout)
    };

    // `startMs` on the monotonic clock, `startUtcMs` the same moment on the
    // wall clock; `resetHoldsUtcMs` when earlier holds ended in a reset.
    Gate(qint64 startMs, qint64 startUtcMs, QVector<qint64> resetHoldsUtcMs = {});

    Step round(qint64 nowMs, bool failed, const Policy &policy);
    // The reboot command ended: one that failed leaves nothing to wait for.
    Step rebootEnded(bool succeeded);
    // The reboot's timeout ran out (the `deadlineInMs` of its step).
    Step deadline(qint64 nowMs);
    // The admin changed the settings: a forced observe mode ends.
    void settingsChanged() { m_forcedObserve = false; }

    int streak() const { return m_streak; }
    bool held() const { return m_held; }
    bool wouldHold() const { return m_wouldHold; }
    bool repairRan() const { return m_repairRan; }
    bool rebootRunning() const { return m_rebootDeadline >= 0; }
    quint64 failuresTotal() const { return m_failuresTotal; }
    bool observeForced() const { return m_forcedObserve; }
    bool observing(const Policy &p) const { return p.mode == Mode::Observe || m_forcedObserve; }
    bool inStartDelay(qint64 nowMs, const Policy &p) const;
    // Holds that ended in a reset within the window before the start.
    int recentResets(const Policy &p) const;

private:
    qint64 m_startMs;
    qint64 m_startUtcMs;
    QVector<qint64> m_resetHolds;
    bool m_capChecked = false;
    bool m_forcedObserve = false;
    int m_streak = 0;
    bool m_held = false;
    bool m_wouldHold = false;
    bool m_repairRan = false;     // run, or (observe mode) would have run, in this streak
    bool m_repairWasReal = false; // it did run
    bool m_rebootRan = false;
    bool m_startDelayTold = false;
    qint64 m_rebootDeadline = -1;
    quint64 m_failuresTotal = 0;
};

} // namespace health
