#pragma once

#include "statuspage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace varnak::http
{
// Prometheus' text exposition format, version 0.0.4.
constexpr char kMetricsPath[] = "/metrics";
constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";
} // namespace varnak::http

// The state in Prometheus' text exposition format, served at GET /metrics
// for fleets that watch many machines from one place.
namespace Metrics
{
// What the answers that show the board's state are built from
// (AnswerCache::read() takes it from the host).
struct State {
    WatchdogSnapshot board;
    WatchdogCounters counters;
    HealthStatus health;
    resets::History resets;
    quint64 appUptimeMs = 0;
    quint64 systemUptimeMs = 0; // 0: the system offers no count (no sample then)
};

// The exposition text: HELP and TYPE lines, then the samples, of each family.
QByteArray exposition(const State &state);
// A label value as the format writes it between quotes: backslash, quote
// and line feed escaped, other control characters replaced.
QByteArray labelValue(const QString &value);
// The whole answer: status line, Content-Type, Content-Length, the text.
QByteArray answer(const State &state);
} // namespace Metrics
