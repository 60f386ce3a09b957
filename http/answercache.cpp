/*
 * Builds the byte answers of the status endpoints and caches them, so an unchanged state is not
 * rendered again. read() takes a snapshot from the StatusHost with the report age and uptimes cut
 * to whole seconds, so reads within one second compare equal. answer() keeps one entry per Kind
 * and rebuilds it only when sameFor() finds a relevant field changed. image() keeps per-path image
 * answers, renewed when the wall-clock second changes.
 */
#include "answercache.h"

#include "base/uptime.h"
#include "statusapi.h"
#include "statuspage.h"

#include <QDateTime>

// The answers are compared field by field. These trip when a field is added,
// so that the comparisons below are kept complete (the snapshot's own
// operator== is in its header).
static_assert(QT_POINTER_SIZE != 8 || sizeof(WatchdogSnapshot) == 80,
              "WatchdogSnapshot changed: update its operator==");
static_assert(QT_POINTER_SIZE != 8 || sizeof(WatchdogCounters) == 64,
              "WatchdogCounters changed: update sameCounters()");
static_assert(QT_POINTER_SIZE != 8 || sizeof(HealthStatus) == 72,
              "HealthStatus changed: update sameHealth()");
static_assert(QT_POINTER_SIZE != 8 || sizeof(HealthCheckState) == 32,
              "HealthCheckState changed: update sameHealth()");

namespace
{

constexpr quint64 kSecondMs = 1000;

quint64 wholeSeconds(quint64 ms)
{
    // 2750 ms gives 2000 ms.
    return ms - ms % kSecondMs;
}

bool sameCounters(const WatchdogCounters &a, const WatchdogCounters &b)
{
    return a.identified == b.identified && a.reportAgeMs == b.reportAgeMs && a.pings == b.pings &&
           a.failedPings == b.failedPings && a.failedInRow == b.failedInRow &&
           a.resets == b.resets && a.hardResets == b.hardResets && a.shutDowns == b.shutDowns;
}

bool sameCheck(const HealthCheckState &a, const HealthCheckState &b)
{
    return a.name == b.name && a.outcome == b.outcome && a.detail == b.detail &&
           a.reason == b.reason;
}

bool sameHealth(const HealthStatus &a, const HealthStatus &b)
{
    return a.enabled == b.enabled && a.ok == b.ok && a.pingsHeld == b.pingsHeld &&
           a.failuresInARow == b.failuresInARow && a.failuresToAct == b.failuresToAct &&
           a.failuresTotal == b.failuresTotal && a.repairRan == b.repairRan &&
           a.failedCheck == b.failedCheck && a.configErrors == b.configErrors &&
           a.observe == b.observe && a.observeForced == b.observeForced &&
           a.wouldHold == b.wouldHold && a.startDelay == b.startDelay && a.reboot == b.reboot &&
           a.rebootRan == b.rebootRan && a.recentResets == b.recentResets &&
           a.maxResets == b.maxResets &&
           std::equal(a.checks.cbegin(), a.checks.cend(), b.checks.cbegin(), b.checks.cend(),
                      sameCheck);
}

// Whether an answer of this kind built for `a` is the one for `b`.
bool sameFor(AnswerCache::Kind kind, const Metrics::State &a, const Metrics::State &b)
{
    // /data shows the last report and its channels only.
    if (kind == AnswerCache::DataAnswer)
        return a.board == b.board;
    // For every kind but /data, any change of board, counters, health, resets or uptimes rebuilds
    // it. So a counter change rebuilds the page but not /data.
    return a.board == b.board && sameCounters(a.counters, b.counters) &&
           sameHealth(a.health, b.health) && a.resets == b.resets &&
           a.appUptimeMs == b.appUptimeMs && a.systemUptimeMs == b.systemUptimeMs;
}

QByteArray build(AnswerCache::Kind kind, const Metrics::State &s)
{
    switch (kind) {
    case AnswerCache::PageAnswer:
        return StatusPage::withHealthLine(
            StatusPage::pageAnswer(s.board, s.counters, s.resets, s.appUptimeMs, s.systemUptimeMs),
            s.health);
    case AnswerCache::DataAnswer:
        return StatusPage::jsonAnswer(StatusPage::json(s.board));
    case AnswerCache::StatusApiAnswer:
        return StatusApi::answer(s);
    case AnswerCache::MetricsAnswer:
        return Metrics::answer(s);
    case AnswerCache::KindCount:
        // KindCount is no answer; it gives empty bytes.
        break;
    }
    return QByteArray();
}

} // namespace

Metrics::State AnswerCache::read(const StatusHost &host)
{
    Metrics::State state;
    state.board = host.watchdogSnapshot();
    state.counters = host.watchdogCounters();
    state.counters.reportAgeMs =
        qint64(wholeSeconds(quint64(qMax<qint64>(0, state.counters.reportAgeMs))));
    state.health = host.healthStatus();
    state.resets = host.resetHistory();
    state.appUptimeMs = wholeSeconds(app_uptime());
    state.systemUptimeMs = wholeSeconds(system_uptime());
    return state;
}

const QByteArray &AnswerCache::answer(Kind kind, const Metrics::State &state)
{
    Entry &e = entries[kind];
    // The built flag makes the first call build even when the state equals a default-built one;
    // builds counts the renderings.
    if (!e.built || !sameFor(kind, e.state, state)) {
        e.bytes = build(kind, state);
        e.state = state;
        e.built = true;
        ++e.builds;
    }
    // The reference is to the cached bytes, which the next rebuild of this kind replaces.
    return e.bytes;
}

const QByteArray &AnswerCache::image(const char *path)
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    ImageEntry *slot = &images[0];
    // A slot already holding this path wins. Otherwise the last empty slot is used, and with none
    // empty slot 0 is reused.
    for (ImageEntry &e : images) {
        if (e.path == path) {
            slot = &e;
            break;
        }
        if (e.path.isEmpty())
            slot = &e;
    }
    // Rebuilt when the path is new to the slot or a new second has begun, so one image is rendered
    // at most once a second per path.
    if (slot->path != path || slot->second != second) {
        slot->path = path;
        slot->second = second;
        slot->bytes.clear();
        // The timestamp given is the whole second just taken, not the current instant.
        StatusPage::imageAnswer(path, QDateTime::fromSecsSinceEpoch(second, Qt::UTC), &slot->bytes);
    }
    return slot->bytes;
}
