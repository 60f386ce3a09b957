/*
 * Builds the MQTT payloads: a node id and topic names derived from the host name, a compact JSON
 * state document for the selected board, and six discovery configurations. Each configuration
 * describes one entity and reads its value from the single state topic through a template. All the
 * entities share the node's device block and the availability topic, so the broker's last will
 * marks them unavailable together.
 */
#include "mqtt/mqttmessages.h"

#include "base/identity.h"
#include "status/boardpresenter.h"
#include "status/statusjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnak::mqtt
{

namespace
{

// A shared JSON null for fields that are unknown.
const QJsonValue null(QJsonValue::Null);

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonValue lastReset(const std::optional<LastReset> &reset)
{
    // With no reset recorded the value is null, and the last_reset template turns that into None.
    if (!reset)
        return null;
    return QJsonObject{
        {QStringLiteral("time"), StatusJson::isoWithOffset(reset->at)},
        {QStringLiteral("serial"), StatusJson::text(true, reset->serial)},
        {QStringLiteral("cause"), reset->cause},
    };
}

// One entity of the device; `config` holds what differs between them.
Message entity(const Topics &topics, const QString &node, const QString &hostName,
               const char *component, const char *object, const char *name, QJsonObject config)
{
    // E.g. node "office_pc_1" and object "answering" give "varnak_office_pc_1_answering", used as
    // both unique_id and object_id.
    const QString id = QStringLiteral("varnak_%1_%2").arg(node, QLatin1String(object));
    config.insert(QStringLiteral("name"), QLatin1String(name));
    config.insert(QStringLiteral("unique_id"), id);
    config.insert(QStringLiteral("object_id"), id);
    config.insert(QStringLiteral("state_topic"), QString::fromUtf8(topics.state));
    config.insert(QStringLiteral("availability_topic"), QString::fromUtf8(topics.availability));
    config.insert(QStringLiteral("payload_available"), QLatin1String(kOnline));
    config.insert(QStringLiteral("payload_not_available"), QLatin1String(kOffline));
    // The same identifiers tie all six entities to one device per node.
    config.insert(
        QStringLiteral("device"),
        QJsonObject{
            {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("varnak_%1").arg(node)}},
            {QStringLiteral("name"), QStringLiteral("Watchdog %1").arg(hostName)},
            {QStringLiteral("manufacturer"), QStringLiteral("Tolsen")},
            {QStringLiteral("model"), QStringLiteral("USB watchdog (varnak)")},
            {QStringLiteral("sw_version"), QLatin1String(kApplicationVersion)},
        });
    // E.g. the discovery prefix, then "/binary_sensor/office_pc_1/answering/config".
    const QByteArray topic = QByteArray(kDiscoveryPrefix) + '/' + component + '/' + node.toUtf8() +
                             '/' + object + "/config";
    return {topic, compact(config)};
}

QJsonObject binarySensor(const char *deviceClass, const char *onTemplate)
{
    // E.g. "value_json.answering" gives "{{ 'ON' if value_json.answering else 'OFF' }}".
    return QJsonObject{
        {QStringLiteral("device_class"), QLatin1String(deviceClass)},
        {QStringLiteral("value_template"),
         QStringLiteral("{{ 'ON' if %1 else 'OFF' }}").arg(QLatin1String(onTemplate))},
    };
}

} // namespace

QString nodeId(const QString &hostName)
{
    QString id;
    // E.g. "Office.PC 1" becomes "office_pc_1": anything but ASCII lowercase letters, digits and
    // '-' turns into '_', including non-ASCII letters.
    for (const QChar c : hostName.toLower()) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        id += plain ? c : QLatin1Char('_');
    }
    // An empty host name falls back to "varnak".
    return id.isEmpty() ? QStringLiteral("varnak") : id;
}

Topics Topics::of(const QString &prefix, const QString &node)
{
    // E.g. prefix "varnak" and node "office_pc_1" give "varnak/office_pc_1/state" and
    // "varnak/office_pc_1/availability".
    const QByteArray base = prefix.toUtf8() + '/' + node.toUtf8();
    return {base + "/state", base + "/availability"};
}

QByteArray statePayload(const BoardState &state)
{
    const WatchdogSnapshot &b = state.board;
    const wdg::ChannelStatus &c = b.channels;
    // An empty serial means no board is selected; model and version count only once the board is
    // identified.
    const bool board = !b.serial.isEmpty();
    const bool identified = board && state.counters.identified;
    const bool channels = StatusJson::channelsShown(b);
    const HealthStatus &h = state.health;

    QJsonObject o;
    o.insert(QStringLiteral("serial"), StatusJson::text(board, b.serial));
    o.insert(QStringLiteral("model"), StatusJson::text(identified, b.model));
    o.insert(QStringLiteral("version"), StatusJson::text(identified, b.version));
    o.insert(QStringLiteral("identified"), identified);
    o.insert(QStringLiteral("answering"), BoardPresenter::answering(b));
    // Channels are null whenever StatusJson::channelsShown says they are not shown.
    o.insert(QStringLiteral("ch1"), channels ? StatusJson::channel(c.hasCh1(), c.ch1State) : null);
    o.insert(QStringLiteral("ch2"), channels ? StatusJson::channel(c.hasCh2(), c.ch2State) : null);
    o.insert(QStringLiteral("ch3"), channels ? StatusJson::thirdChannel(c) : null);
    o.insert(QStringLiteral("temperature_celsius"), StatusJson::temperature(b));
    o.insert(QStringLiteral("pings_held"), h.pingsHeld);
    // failed_check is null while the health check passes.
    o.insert(QStringLiteral("health"),
             QJsonObject{
                 {QStringLiteral("enabled"), h.enabled},
                 {QStringLiteral("ok"), h.ok},
                 {QStringLiteral("failed_check"), h.ok ? null : QJsonValue(h.failedCheck)},
             });
    o.insert(QStringLiteral("resets"), qint64(state.resets));
    o.insert(QStringLiteral("last_reset"), lastReset(state.lastReset));
    return compact(o);
}

QVector<Message> discovery(const Topics &topics, const QString &node, const QString &hostName)
{
    // On while the board answers; the whole state document serves as its attributes.
    QJsonObject answering = binarySensor("connectivity", "value_json.answering");
    // Serial, model, version and the channels as the entity's attributes.
    answering.insert(QStringLiteral("json_attributes_topic"), QString::fromUtf8(topics.state));
    // On when the health check fails; its attributes are only the health object.
    QJsonObject health = binarySensor("problem", "not value_json.health.ok");
    health.insert(QStringLiteral("json_attributes_topic"), QString::fromUtf8(topics.state));
    health.insert(QStringLiteral("json_attributes_template"),
                  QStringLiteral("{{ value_json.health | tojson }}"));
    const QJsonObject held = binarySensor("problem", "value_json.pings_held");
    const QJsonObject temperature{
        {QStringLiteral("device_class"), QStringLiteral("temperature")},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("unit_of_measurement"), QStringLiteral("°C")},
        // null (no sensor channel, no board) renders "None": unknown.
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.temperature_celsius }}")},
    };
    const QJsonObject resets{
        {QStringLiteral("state_class"), QStringLiteral("total_increasing")},
        {QStringLiteral("icon"), QStringLiteral("mdi:restart-alert")},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.resets }}")},
    };
    // A timestamp sensor reading the ISO time with offset that lastReset writes.
    const QJsonObject last{
        {QStringLiteral("device_class"), QStringLiteral("timestamp")},
        {QStringLiteral("value_template"),
         QStringLiteral("{{ value_json.last_reset.time if value_json.last_reset else None }}")},
    };
    // Six messages, each on its own config topic under the node.
    return {
        entity(topics, node, hostName, "binary_sensor", "answering", "Answering", answering),
        entity(topics, node, hostName, "binary_sensor", "health", "Health", health),
        entity(topics, node, hostName, "binary_sensor", "pings_held", "Pings held", held),
        entity(topics, node, hostName, "sensor", "temperature", "Temperature", temperature),
        entity(topics, node, hostName, "sensor", "resets", "Resets", resets),
        entity(topics, node, hostName, "sensor", "last_reset", "Last reset", last),
    };
}

} // namespace varnak::mqtt
