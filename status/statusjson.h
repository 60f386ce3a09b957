#pragma once

#include "status/statushost.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The board's values in the JSON forms that every machine-readable answer
// shares (the status API, the MQTT state): one reading of the snapshot, so
// that a script and a home dashboard see the same channels the same way.
namespace StatusJson
{
// Board text (serial, model, version) with control characters replaced;
// null when it is not known.
QJsonValue text(bool known, const QString &value);
// The channels of a board that is gone, or of none yet, are not shown.
bool channelsShown(const WatchdogSnapshot &board);
// CH1 or CH2: {"state": the page's word, "value": the byte}; null when the
// board does not report the channel.
QJsonValue channel(bool present, quint8 state);
// {"kind": "input"|"output"|"temperature"|"off", "value": number or null};
// null for a board with CH1 only.
QJsonValue thirdChannel(const wdg::ChannelStatus &c);
// The temperature in degrees Celsius when the shown third channel is a
// sensor that gives one; null otherwise.
QJsonValue temperature(const WatchdogSnapshot &board);
// ISO 8601 with the UTC offset written out, also for UTC ("+00:00", not "Z").
QString isoWithOffset(const QDateTime &t);
} // namespace StatusJson
