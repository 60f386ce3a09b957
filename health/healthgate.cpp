#include "health/healthgate.h"

namespace health
{

Gate::Step Gate::feed(bool failed, int failures, bool repairUsable)
{
    Step step;
    if (!failed) {
        step.release = m_held;
        if (!m_held && m_streak > 0)
            step.endedStreak = m_streak;
        m_held = false;
        m_streak = 0;
        m_repairRan = false;
        return step;
    }
    ++m_failuresTotal;
    ++m_streak;
    if (m_held || m_streak < failures)
        return step;
    if (repairUsable && !m_repairRan) {
        m_repairRan = true;
        step.runRepair = true;
        return step;
    }
    m_held = true;
    step.hold = true;
    return step;
}

} // namespace health
