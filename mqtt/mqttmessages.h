#pragma once

#include "status/statushost.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// What varnak publishes over MQTT, as plain values: the topics, the board's
// state as one retained JSON document, and the Home Assistant discovery
// configs that describe it. No network here.
namespace varnak::mqtt
{

// Home Assistant reads its discovery configs under this prefix.
constexpr char kDiscoveryPrefix[] = "homeassistant";
// The availability topic's payloads; "offline" is also the last will.
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

// The last reset of the computer by the board, from the reset record.
struct LastReset {
    QDateTime at;
    QString serial;
    QString cause;
};

// What the state topic says.
struct BoardState {
    WatchdogSnapshot board;
    WatchdogCounters counters;
    HealthStatus health;
    quint64 resets = 0; // resets so far (a counter; it may restart at 0)
    std::optional<LastReset> lastReset;
};

// One retained message.
struct Message {
    QByteArray topic;
    QByteArray payload;
};

// The computer's name as one topic level and id: lower case letters,
// digits, '_' and '-' ("varnak" when nothing is left).
QString nodeId(const QString &hostName);

struct Topics {
    QByteArray state;        // <prefix>/<node>/state
    QByteArray availability; // <prefix>/<node>/availability

    static Topics of(const QString &prefix, const QString &node);
};

// The state document (compact JSON, keys in ascending order). It holds
// nothing that changes at every ping (no report time, no ping count), so a
// message is published only when the board's state changes.
QByteArray statePayload(const BoardState &state);

// The discovery configs, one per entity of the computer's device: binary
// sensors "answering", "health" and "pings_held", sensors "temperature",
// "resets" (a counter) and "last_reset" (a time). Topics
// homeassistant/<component>/<node>/<entity>/config.
QVector<Message> discovery(const Topics &topics, const QString &node, const QString &hostName);

} // namespace varnak::mqtt
