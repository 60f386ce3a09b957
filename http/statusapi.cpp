/*
 * Turns a Metrics::State into the JSON object behind the status API and wraps it as a complete
 * HTTP answer through StatusPage::jsonAnswer. json() collects board identity, whether the board
 * answers, channel values, counters and uptimes, then adds the health-check state from
 * healthObject() and the reset record from resetEntry() and lastReset(). Board fields that cannot
 * be known yet become null or zero rather than being left out. Because QJsonObject keeps its keys
 * sorted, the output order does not depend on the order of the inserts.
 */
#include "statusapi.h"

#include "resets/resetrules.h"
#include "status/boardpresenter.h"
#include "status/channeltext.h"
#include "status/statusjson.h"
#include "statuspage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

// One shared JSON null, used for every field that has no value in the current state.
const QJsonValue null(QJsonValue::Null);

// Milliseconds to fractional seconds, e.g. 1500 ms gives 1.5.
QJsonValue seconds(quint64 ms)
{
    return double(ms) / 1000.0;
}

} // namespace

// The health checks: whether they hold the pings, and what each found.
static QJsonObject healthObject(const HealthStatus &h)
{
    // c.outcome is used directly as an index into this table, so it must stay in 0..2 and in this
    // order.
    static const char *const outcomes[] = {"passed", "failed", "config_error"};
    QJsonArray checks;
    // A check with no reason gets a JSON null "reason" (a default QJsonValue is Null) instead of
    // an empty string.
    for (const HealthCheckState &c : h.checks)
        checks.append(QJsonObject{
            {QStringLiteral("name"), c.name},
            {QStringLiteral("outcome"), QLatin1String(outcomes[c.outcome])},
            {QStringLiteral("detail"), c.detail},
            {QStringLiteral("reason"), c.reason.isEmpty() ? QJsonValue() : QJsonValue(c.reason)}});
    // The two flags become words: observe gives "observe" and otherwise "enforce"; reboot gives
    // "reboot" and otherwise "hold".
    return QJsonObject{
        {QStringLiteral("enabled"), h.enabled},
        {QStringLiteral("ok"), h.ok},
        {QStringLiteral("pings_held"), h.pingsHeld},
        {QStringLiteral("failures_in_row"), h.failuresInARow},
        {QStringLiteral("failures_to_act"), h.failuresToAct},
        {QStringLiteral("failures"), qint64(h.failuresTotal)},
        {QStringLiteral("repair_ran"), h.repairRan},
        {QStringLiteral("failed_check"), h.failedCheck},
        {QStringLiteral("config_errors"), QJsonArray::fromStringList(h.configErrors)},
        {QStringLiteral("checks"), checks},
        {QStringLiteral("mode"), h.observe ? QStringLiteral("observe") : QStringLiteral("enforce")},
        {QStringLiteral("observe_forced"), h.observeForced},
        {QStringLiteral("would_hold"), h.wouldHold},
        {QStringLiteral("start_delay"), h.startDelay},
        {QStringLiteral("action"), h.reboot ? QStringLiteral("reboot") : QStringLiteral("hold")},
        {QStringLiteral("reboot_ran"), h.rebootRan},
        {QStringLiteral("recent_resets"), h.recentResets},
        {QStringLiteral("max_resets"), h.maxResets},
    };
}

// One line of the reset record.
static QJsonObject resetEntry(const resets::Entry &e)
{
    // The time is converted to local time and written with its UTC offset; a source of None, an
    // empty serial and an empty cause each become null, so the keys are present in every entry.
    QJsonObject o{
        {QStringLiteral("time"), StatusJson::isoWithOffset(e.at.toLocalTime())},
        {QStringLiteral("action"), QLatin1String(resets::actionName(e.action))},
        {QStringLiteral("source"), e.source == resets::Source::None
                                       ? null
                                       : QJsonValue(QLatin1String(resets::sourceName(e.source)))},
        {QStringLiteral("serial"), e.serial.isEmpty() ? null : QJsonValue(e.serial)},
        {QStringLiteral("cause"), e.cause.isEmpty() ? null : QJsonValue(e.cause)},
    };
    // Only Found entries carry when the reset happened ("about") and what triggered it; other
    // actions leave these two keys out.
    if (e.action == resets::Action::Found) {
        o.insert(QStringLiteral("about"), StatusJson::isoWithOffset(e.about.toLocalTime()));
        o.insert(QStringLiteral("trigger"), QLatin1String(resets::actionName(e.trigger)));
    }
    return o;
}

// The last reset of the computer that a start found, with its sentence.
static QJsonValue lastReset(const resets::History &h)
{
    // Null when no start has found a reset of the computer.
    if (!h.lastReset)
        return null;
    QJsonObject o = resetEntry(*h.lastReset);
    // The same fields as a record entry, plus the sentence the page shows for it.
    o.insert(QStringLiteral("text"), resets::reportText(*h.lastReset));
    return o;
}

// A board counts as present once its serial is known; model and version are reported only if it
// has also been identified, otherwise StatusJson::text gets false for them.
QByteArray StatusApi::json(const Metrics::State &state)
{
    const WatchdogSnapshot &b = state.board;
    const WatchdogCounters &n = state.counters;
    const wdg::ChannelStatus &c = b.channels;
    const bool board = !b.serial.isEmpty();
    // Decides for all three channels together whether they are objects or null.
    const bool channels = StatusJson::channelsShown(b);

    QJsonObject o;
    o.insert(QStringLiteral("serial"), StatusJson::text(board, b.serial));
    o.insert(QStringLiteral("model"), StatusJson::text(board && n.identified, b.model));
    o.insert(QStringLiteral("version"), StatusJson::text(board && n.identified, b.version));
    o.insert(QStringLiteral("identified"), board && n.identified);
    o.insert(QStringLiteral("answering"), BoardPresenter::answering(b));
    // Without a board the run of failed pings is reported as 0, whatever the counter holds.
    o.insert(QStringLiteral("failed_pings_in_row"), board ? n.failedInRow : 0);
    o.insert(QStringLiteral("last_report"),
             b.reported ? QJsonValue(StatusJson::isoWithOffset(b.lastReply)) : null);
    // A negative age is clamped to 0 before the conversion, e.g. -200 ms gives 0.0 and 2500 ms
    // gives 2.5.
    o.insert(QStringLiteral("last_report_age_seconds"),
             b.reported ? seconds(quint64(qMax<qint64>(0, n.reportAgeMs))) : null);
    o.insert(QStringLiteral("ch1"), channels ? StatusJson::channel(c.hasCh1(), c.ch1State) : null);
    o.insert(QStringLiteral("ch2"), channels ? StatusJson::channel(c.hasCh2(), c.ch2State) : null);
    o.insert(QStringLiteral("ch3"), channels ? StatusJson::thirdChannel(c) : null);
    o.insert(QStringLiteral("temperature_celsius"), StatusJson::temperature(b));
    o.insert(QStringLiteral("pings"), qint64(n.pings));
    o.insert(QStringLiteral("failed_pings"), qint64(n.failedPings));
    o.insert(QStringLiteral("resets"), qint64(n.resets));
    o.insert(QStringLiteral("hard_resets"), qint64(n.hardResets));
    o.insert(QStringLiteral("shut_downs"), qint64(n.shutDowns));
    // Integer division truncates, e.g. 59999 ms gives 59.
    o.insert(QStringLiteral("app_uptime_seconds"), qint64(state.appUptimeMs / 1000));
    // 0: the system offers no count.
    o.insert(QStringLiteral("system_uptime_seconds"),
             state.systemUptimeMs > 0 ? QJsonValue(qint64(state.systemUptimeMs / 1000)) : null);
    o.insert(QStringLiteral("health"), healthObject(state.health));
    o.insert(QStringLiteral("last_reset"), lastReset(state.resets));
    // Entries keep the order of state.resets.recent; an empty record gives an empty array, not
    // null.
    QJsonArray record;
    for (const resets::Entry &e : state.resets.recent)
        record.append(resetEntry(e));
    o.insert(QStringLiteral("reset_record"), record);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// The JSON text from json(), given its status line and headers by StatusPage::jsonAnswer.
QByteArray StatusApi::answer(const Metrics::State &state)
{
    return StatusPage::jsonAnswer(json(state));
}
