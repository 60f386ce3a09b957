#pragma once

#include "statuspage.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class HttpClient;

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
    HealthStatus health;
    resets::History resets;
    quint64 appUptimeMs = 0;
    quint64 systemUptimeMs = 0; // 0: the system offers no count (no sample then)
};

// The host's state and both uptimes at this moment (also what the status
// API reads).
State read(const StatusHost &host);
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
