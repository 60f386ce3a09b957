#pragma once

#include "statuspage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class HttpClient;

// What the monitor window counts and knows beyond the page's snapshot.
struct WatchdogCounters {
    bool identified = false; // the selected board answered as a Torva or Selk
    // Since the last good status report of any board, or since the window was
    // built when none came yet: an alert on it also fires for a board that
    // never answered.
    qint64 reportAgeMs = 0;
    quint64 pings = 0;       // ping commands (polls and the page's "Update")
    quint64 failedPings = 0; // pings that brought no good status report back
    // Action commands that reached the board, by kind.
    quint64 resets = 0;
    quint64 hardResets = 0;
    quint64 shutDowns = 0;
};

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
struct State {
    WatchdogSnapshot board;
    WatchdogCounters counters;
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
// Answers GET /metrics from the host's state at this moment.
void send(HttpClient *client, const StatusHost &host);
} // namespace Metrics
