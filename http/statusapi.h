#pragma once

#include "metrics.h"

#include <QByteArray>

namespace varnak::http
{
constexpr char kStatusApiPath[] = "/api/v1/status";
} // namespace varnak::http

// GET /api/v1/status: the selected board's state for scripts, one JSON
// object (docs/status-v1.schema.json describes it). Unlike /data it says
// whether the board answers, how old its last status report is, and reads
// the channel bytes with the page's words.
namespace StatusApi
{
// The JSON text (indented, keys in ascending order).
QByteArray json(const Metrics::State &state);
// The whole answer: status line, Content-Type, Content-Length, the text.
QByteArray answer(const Metrics::State &state);
} // namespace StatusApi
