/*
 * Turns each round's pass or fail into the guard's next step and keeps the state that spans
 * rounds: the failure streak, whether the repair and reboot ran in it, a hold or would-be hold,
 * and a pending reboot deadline. round() is called once per round; rebootEnded() and deadline()
 * apply only after a step asked for the reboot. The reset-loop cap is judged once, on the first
 * round.
 */
#include "health/healthgate.h"

#include <utility>

namespace health
{

Policy Policy::from(const Config &c, bool repairUsable, bool rebootUsable)
{
    Policy p;
    // Seconds become whole milliseconds by truncation: 2.5 s gives 2500, 0.1 s gives 100.
    p.intervalMs = qint64(c.interval * 1000);
    p.failures = c.failures;
    p.repairUsable = repairUsable;
    p.repairTimeoutMs = qint64(c.repairTimeout * 1000);
    p.mode = c.mode;
    p.startDelayMs = qint64(c.startDelay * 1000);
    p.maxResets = c.maxResets;
    p.resetWindowMs = qint64(c.resetWindow * 1000);
    p.action = c.action;
    p.rebootUsable = rebootUsable;
    p.rebootTimeoutMs = qint64(c.rebootTimeout * 1000);
    p.resetCountFromMs = c.resetCountFromMs;
    return p;
}

Gate::Gate(qint64 startMs, qint64 startUtcMs, QVector<qint64> resetHoldsUtcMs)
    : m_startMs(startMs), m_startUtcMs(startUtcMs), m_resetHolds(std::move(resetHoldsUtcMs))
{
}

bool Gate::inStartDelay(qint64 nowMs, const Policy &p) const
{
    return nowMs - m_startMs < p.startDelayMs;
}

int Gate::recentResets(const Policy &p) const
{
    // Counts only resets in the window ending at the start and not before ResetCountFrom: a start
    // at 10,000,000 ms and a window of 3,600,000 give from = 6,400,000, unless ResetCountFrom is
    // later.
    const qint64 from = qMax(m_startUtcMs - p.resetWindowMs, p.resetCountFromMs);
    int n = 0;
    for (qint64 at : m_resetHolds)
        if (at >= from && at <= m_startUtcMs)
            ++n;
    return n;
}

Gate::Step Gate::round(qint64 nowMs, bool failed, const Policy &p)
{
    Step step;
    step.nextRoundInMs = p.intervalMs;
    if (!m_capChecked) {
        m_capChecked = true;
        // Strictly more than maxResets: with the default 3, a fourth reset in the window forces
        // observe mode.
        m_forcedObserve = recentResets(p) > p.maxResets;
        step.observeForced = m_forcedObserve;
    }
    const bool observe = observing(p);
    // A switch of mode takes effect at once: held pings resume in observe
    // mode; a would-be hold becomes a real one only through the steps.
    if (m_held && observe) {
        m_held = false;
        m_wouldHold = true;
        step.release = true;
    } else if (m_wouldHold && !observe) {
        m_wouldHold = false;
        // A repair that only would have run is not counted, so it runs for real on the next failed
        // round.
        m_repairRan = m_repairWasReal;
    }

    if (!failed) {
        step.release = step.release || m_held;
        step.wouldHoldEnds = m_wouldHold;
        // Only a streak that ended without a hold, would-be hold or reboot is reported; those have
        // their own messages.
        if (!m_held && !m_wouldHold && m_rebootDeadline < 0 && m_streak > 0)
            step.endedStreak = m_streak;
        m_held = false;
        m_wouldHold = false;
        m_streak = 0;
        m_repairRan = false;
        m_repairWasReal = false;
        m_rebootRan = false;
        m_startDelayTold = false;
        m_rebootDeadline = -1;
        return step;
    }
    ++m_failuresTotal;
    ++m_streak;
    // With failures 3 and a repair, round 3 runs the repair and round 4 takes the action; while
    // acting, later failures decide nothing.
    if (m_held || m_wouldHold || m_rebootDeadline >= 0 || m_streak < p.failures)
        return step;
    if (inStartDelay(nowMs, p)) {
        // Reported once per streak, though each later failed round within the delay returns here.
        step.startDelay = !m_startDelayTold;
        m_startDelayTold = true;
        return step;
    }
    if (p.repairUsable && !m_repairRan) {
        m_repairRan = true;
        m_repairWasReal = !observe;
        step.runRepair = !observe;
        step.wouldRepair = observe;
        step.repairTimeoutMs = p.repairTimeoutMs;
        return step;
    }
    if (observe) {
        m_wouldHold = true;
        step.wouldHold = true;
        return step;
    }
    if (p.action == Action::Reboot && p.rebootUsable && !m_rebootRan) {
        m_rebootRan = true;
        // On the monotonic clock; the caller arms a timer for deadlineInMs and then calls
        // deadline().
        m_rebootDeadline = nowMs + p.rebootTimeoutMs;
        step.runReboot = true;
        step.deadlineInMs = p.rebootTimeoutMs;
        return step;
    }
    m_held = true;
    step.hold = true;
    return step;
}

Gate::Step Gate::rebootEnded(bool succeeded)
{
    Step step;
    if (succeeded || m_rebootDeadline < 0)
        return step;
    m_rebootDeadline = -1;
    m_held = true;
    step.hold = true;
    return step;
}

Gate::Step Gate::deadline(qint64 nowMs)
{
    Step step;
    if (m_rebootDeadline < 0 || nowMs < m_rebootDeadline) {
        // Fired early: the time still left is returned so the caller can wait again.
        if (m_rebootDeadline >= 0)
            step.deadlineInMs = m_rebootDeadline - nowMs;
        return step;
    }
    m_rebootDeadline = -1;
    m_held = true;
    step.hold = true;
    return step;
}

} // namespace health
