#pragma once

#include "resets/monitorevent.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

class QSettings;

// The settings of the notifications: where the events go, the token that
// goes with them and which events are sent.
namespace notify
{
constexpr char kUrlKey[] = "Notify/URL";       // empty: no notifications
constexpr char kTokenKey[] = "Notify/Token";   // empty: none
constexpr char kEventsKey[] = "Notify/Events"; // names, comma-separated, or "all"
constexpr char kDefaultEvents[] = "all";
// The "topic" of the body when the URL's query names none.
constexpr char kDefaultTopic[] = "varnak";

struct Config {
    QUrl url;            // http or https; empty when unset or unusable
    QByteArray token;    // sent as "Authorization: Bearer <token>"
    unsigned events = 0; // bit (1 << MonitorEvent::Kind) for each event sent
    QStringList errors;  // what cannot be used, for the warning line
    bool enabled() const { return !url.isEmpty() && events != 0; }
    bool wants(MonitorEvent::Kind kind) const { return enabled() && (events & (1u << kind)); }
};

Config load(const QSettings &settings);

// The webhook's JSON body, one that ntfy (posted to the server's root: its
// "topic", "title", "message", "priority" 1-5 and "tags") and Gotify (its
// "title", "message" and "priority") take as it is, with the event's own
// fields beside them: "event", "serial", "state", "cause", "host", "time".
QByteArray body(const MonitorEvent &event, const QString &topic, const QString &host);
// The topic the URL's query names ("?topic=rack1"), else kDefaultTopic.
QString topicOf(const QUrl &url);
// The URL as diagnostic lines show it: no user information, no query (a
// token may be there).
QString shownUrl(const QUrl &url);
} // namespace notify
