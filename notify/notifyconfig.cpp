/*
 * Turns the Notify settings into a Config and builds the JSON body sent for each event. load()
 * checks the URL and token and turns the event names into a bit set; it collects one message per
 * problem instead of stopping. body() maps an event to the ntfy and Gotify fields plus its own.
 * topicOf() and shownUrl() derive the topic and a display form from the URL.
 */
#include "notify/notifyconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrlQuery>

namespace notify
{

namespace
{

// Every kind in one place, used both to expand "all" and to match names.
constexpr MonitorEvent::Kind kKinds[] = {MonitorEvent::Board, MonitorEvent::Hold,
                                         MonitorEvent::Release, MonitorEvent::Command,
                                         MonitorEvent::Reset};

// ntfy's priorities (1 min .. 5 max), which Gotify takes as its own.
int priorityOf(const MonitorEvent &e)
{
    // Release breaks out of the switch to the shared default of 3, as does any kind not listed.
    switch (e.kind) {
    case MonitorEvent::Reset:
    case MonitorEvent::Hold:
        return 5;
    case MonitorEvent::Command:
        return 4;
    case MonitorEvent::Board:
        return e.state == QLatin1String("answering") ? 3 : 4;
    case MonitorEvent::Release:
        break;
    }
    return 3;
}

QJsonValue orNull(const QString &text)
{
    // An empty field is written as JSON null rather than as an empty string.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// ISO 8601 with the UTC offset written out.
QString isoTime(const QDateTime &t)
{
    // Re-expressed as a fixed offset from UTC, so the ISO text ends in that offset (for example
    // +02:00) rather than giving a bare local time.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

Config load(const QSettings &settings)
{
    Config c;
    const QString url = settings.value(QLatin1String(kUrlKey)).toString().trimmed();
    if (!url.isEmpty()) {
        // Strict parsing, an http or https scheme and a non-empty host are all required; otherwise
        // url stays empty, which disables notifications, and an error is recorded.
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (parsed.isValid() && !parsed.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            c.url = parsed;
        else
            c.errors << QStringLiteral("%1 is not an http or https address").arg(kUrlKey);
    }
    c.token = settings.value(QLatin1String(kTokenKey)).toString().trimmed().toUtf8();
    if (c.token.contains('\n') || c.token.contains('\r')) {
        c.errors << QStringLiteral("%1 holds a line break").arg(kTokenKey);
        // A line break in the token could split the Authorization header, so the URL is cleared
        // and notifications stay off.
        c.url.clear();
    }

    // An INI value with commas is read as a list.
    const QStringList names =
        settings.value(QLatin1String(kEventsKey), QLatin1String(kDefaultEvents))
            .toStringList()
            .join(QLatin1Char(','))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Names are trimmed and lower-cased before comparison, and empty pieces are skipped. A missing
    // key means "all", but an explicitly empty value selects no events, and enabled() then stays
    // false.
    for (const QString &raw : names) {
        const QString name = raw.trimmed().toLower();
        // "all" sets the bit of every kind, whatever else the list names.
        if (name == QLatin1String("all")) {
            for (MonitorEvent::Kind k : kKinds)
                c.events |= 1u << k;
            continue;
        }
        bool known = false;
        for (MonitorEvent::Kind k : kKinds) {
            if (name == QLatin1String(MonitorEvent::name(k))) {
                c.events |= 1u << k;
                known = true;
            }
        }
        // An unknown name only adds an error; the known names in the same list still take effect.
        if (!known && !name.isEmpty())
            c.errors << QStringLiteral("%1: unknown event \"%2\"").arg(kEventsKey, name);
    }
    return c;
}

QString topicOf(const QUrl &url)
{
    const QString topic = QUrlQuery(url).queryItemValue(QStringLiteral("topic"));
    return topic.isEmpty() ? QLatin1String(kDefaultTopic) : topic;
}

QString shownUrl(const QUrl &url)
{
    // The user info, query and fragment are stripped, since a token may sit in any of them.
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QByteArray body(const MonitorEvent &e, const QString &topic, const QString &host)
{
    const QString name = QLatin1String(MonitorEvent::name(e.kind));
    const QJsonObject o{
        {QStringLiteral("topic"), topic},
        {QStringLiteral("title"), QStringLiteral("varnak on %1").arg(host)},
        {QStringLiteral("message"), e.text},
        {QStringLiteral("priority"), priorityOf(e)},
        {QStringLiteral("tags"), QJsonArray{QStringLiteral("varnak"), name}},
        {QStringLiteral("event"), name},
        {QStringLiteral("serial"), orNull(e.serial)},
        {QStringLiteral("state"), orNull(e.state)},
        {QStringLiteral("cause"), orNull(e.cause)},
        {QStringLiteral("host"), host},
        {QStringLiteral("time"), isoTime(e.at)},
    };
    // Compact JSON with no line breaks, which is also what the outbox stores.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace notify
