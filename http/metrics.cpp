/*
 * Turns a Metrics::State into the text exposition. Every family always gets its HELP and TYPE
 * lines, but a sample is written only when the state holds a value for it, so a family may stand
 * with no samples. exposition() writes the families in a fixed order through family(), sample()
 * and label(). answer() wraps the text in a complete HTTP 200 reply.
 */
#include "metrics.h"

#include "base/uptime.h"
#include "device/wdgprotocol.h"
#include "resets/resetrules.h"
#include "status/boardpresenter.h"

#include <cmath>

using namespace varnak::http;

namespace
{

// Writes two lines, "# HELP name help" then "# TYPE name type"; the help text goes out unescaped,
// so it must hold no line feed.
void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out +=
        QByteArrayLiteral("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

// NaN and the infinities take the spellings the format reads. Other values get up to 15
// significant digits, so 1.5 stays "1.5" and 0.1 stays "0.1".
QByteArray number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    return QByteArray::number(value, 'g', 15);
}

// Writes one line: the name, braces only when there are labels, a space and the value, e.g.
// varnak_channel_state{channel="ch1"} 3 or varnak_pings_held 0.
void sample(QByteArray &out, const char *name, const QByteArray &labels, const QByteArray &value)
{
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ' + value + '\n';
}

// Gives name="value" with the value escaped, e.g. channel="ch1"; callers join several pairs with
// commas.
QByteArray label(const char *name, const QString &value)
{
    return name + QByteArrayLiteral("=\"") + Metrics::labelValue(value) + '"';
}

// Converts milliseconds to fractional seconds, e.g. 2500 gives "2.5".
QByteArray seconds(quint64 ms)
{
    return number(double(ms) / 1000.0);
}

} // namespace

QByteArray Metrics::labelValue(const QString &value)
{
    // Board strings come from the device: a control character must not end a
    // line of the exposition, nor a quote end the value.
    const QByteArray utf8 = wdg::printable(value).toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray Metrics::exposition(const State &state)
{
    const WatchdogSnapshot &board = state.board;
    const WatchdogCounters &count = state.counters;
    const wdg::ChannelStatus &c = board.channels;
    QByteArray out;
    // This is only a starting capacity; the array grows past it when needed.
    out.reserve(4096);

    // Samples of the board only while one is selected: an alert or a graph
    // must not go on with the last board's values after it is gone.
    const bool listed = !board.serial.isEmpty();
    const bool identified = listed && count.identified;
    const bool channels = listed && board.reported;

    family(out, "varnak_build_info", "gauge", "The varnak that serves these metrics: always 1.");
    sample(out, "varnak_build_info", label("version", QStringLiteral(VARNAK_VERSION)), "1");

    family(out, "varnak_board_info", "gauge",
           "The selected board: always 1, while one is selected; its model and version once it "
           "is identified as a Torva or Selk.");
    // Before identification the labels are still written, with empty values: model="" and
    // version="".
    if (listed)
        sample(out, "varnak_board_info",
               label("serial", board.serial) + ',' +
                   label("model", identified ? board.model : QString()) + ',' +
                   label("version", identified ? board.version : QString()),
               "1");

    family(out, "varnak_board_answering", "gauge",
           "1 while the selected board is pinged and answers, else 0 (also without a board).");
    // Written with and without a board, so this series is always present.
    sample(out, "varnak_board_answering", QByteArray(),
           BoardPresenter::answering(board) ? "1" : "0");

    family(out, "varnak_failed_pings_in_row", "gauge",
           "Pings of the selected board that failed since its last good one.");
    // Forced to 0 without a board, whatever the counters still hold.
    sample(out, "varnak_failed_pings_in_row", QByteArray(),
           QByteArray::number(listed ? count.failedInRow : 0));

    family(out, "varnak_last_report_timestamp_seconds", "gauge",
           "Unix time of the last good status report (no sample before the first).");
    // Depends only on a report having come with a valid time, not on a board being selected.
    if (board.reported && board.lastReply.isValid())
        sample(out, "varnak_last_report_timestamp_seconds", QByteArray(),
               QByteArray::number(board.lastReply.toSecsSinceEpoch()));

    family(out, "varnak_status_report_age_seconds", "gauge",
           "Seconds since the last good status report (since the start when none came yet).");
    // A negative age is clamped to 0 before the unsigned cast, which would otherwise turn it into
    // a huge number.
    sample(out, "varnak_status_report_age_seconds", QByteArray(),
           seconds(quint64(qMax<qint64>(0, count.reportAgeMs))));

    family(
        out, "varnak_channel_state", "gauge",
        "Channel state byte of the last good status report (ch3: an input's or output's value).");
    if (channels && c.hasCh1())
        sample(out, "varnak_channel_state", label("channel", QStringLiteral("ch1")),
               QByteArray::number(c.ch1State));
    if (channels && c.hasCh2())
        sample(out, "varnak_channel_state", label("channel", QStringLiteral("ch2")),
               QByteArray::number(c.ch2State));
    // ch3's value goes either here, for an input or output kind, or to the temperature family
    // below, never to both. Any other kind writes no sample.
    if (channels && c.ch3HasValue &&
        (c.ch3Kind() == wdg::Ch3Input || c.ch3Kind() == wdg::Ch3Output))
        sample(out, "varnak_channel_state", label("channel", QStringLiteral("ch3")),
               number(c.ch3Value));

    family(out, "varnak_temperature_celsius", "gauge",
           "Temperature of the board's sensor channel, when it reports one.");
    if (channels && c.ch3HasValue && c.ch3Kind() == wdg::Ch3Temperature)
        sample(out, "varnak_temperature_celsius", QByteArray(), number(c.ch3Value));

    // The ping, failure and reset counters are written whether or not a board is selected.
    family(out, "varnak_pings_total", "counter", "Pings sent to the selected board.");
    sample(out, "varnak_pings_total", QByteArray(), QByteArray::number(count.pings));
    family(out, "varnak_ping_failures_total", "counter",
           "Pings that brought no good status report back.");
    sample(out, "varnak_ping_failures_total", QByteArray(), QByteArray::number(count.failedPings));

    family(out, "varnak_reset_commands_total", "counter",
           "Reset, hard reset and shut-down commands that reached the board.");
    sample(out, "varnak_reset_commands_total", label("kind", QStringLiteral("reset")),
           QByteArray::number(count.resets));
    sample(out, "varnak_reset_commands_total", label("kind", QStringLiteral("hard_reset")),
           QByteArray::number(count.hardResets));
    sample(out, "varnak_reset_commands_total", label("kind", QStringLiteral("shut_down")),
           QByteArray::number(count.shutDowns));

    const HealthStatus &health = state.health;
    family(out, "varnak_health_ok", "gauge",
           "1 when the last round of the health checks passed (or none is configured), else 0.");
    sample(out, "varnak_health_ok", QByteArray(), health.ok ? "1" : "0");
    family(out, "varnak_health_check_ok", "gauge",
           "Each configured health check in its last round: 1 passed, 0 failed or cannot run.");
    // One sample per configured check. Any outcome but Passed gives 0, so a check that cannot run
    // reads the same as a failed one.
    for (const HealthCheckState &check : health.checks)
        sample(out, "varnak_health_check_ok", label("check", check.name),
               check.outcome == HealthCheckState::Passed ? "1" : "0");
    family(out, "varnak_health_failures_total", "counter",
           "Rounds of the health checks in which a check failed.");
    sample(out, "varnak_health_failures_total", QByteArray(),
           QByteArray::number(health.failuresTotal));
    family(out, "varnak_pings_held", "gauge",
           "1 while the health checks hold the pings on purpose (the board will reset the "
           "computer), else 0.");
    sample(out, "varnak_pings_held", QByteArray(), health.pingsHeld ? "1" : "0");
    family(out, "varnak_health_would_hold", "gauge",
           "1 while the health checks would hold the pings but observe mode lets them go on, "
           "else 0.");
    sample(out, "varnak_health_would_hold", QByteArray(), health.wouldHold ? "1" : "0");

    // Counted across restarts: the reset record keeps them.
    family(out, "varnak_resets_total", "counter",
           "Resets of the computer found at varnak's starts, by what caused them.");
    // Each cause in countedSources() gets a sample whether or not the history has seen it.
    for (resets::Source source : resets::countedSources())
        sample(out, "varnak_resets_total",
               label("cause", QLatin1String(resets::sourceName(source))),
               QByteArray::number(state.resets.resetsBySource.value(source)));
    family(out, "varnak_last_reset_timestamp_seconds", "gauge",
           "About when the computer was last reset (Unix time), 0 when no reset is known.");
    // The estimated reset time goes out as fractional seconds; "0" is written when no reset is
    // known.
    sample(out, "varnak_last_reset_timestamp_seconds", QByteArray(),
           state.resets.lastReset
               ? number(double(state.resets.lastReset->about.toMSecsSinceEpoch()) / 1000.0)
               : QByteArrayLiteral("0"));

    family(out, "varnak_app_uptime_seconds", "gauge", "Seconds since varnak started.");
    sample(out, "varnak_app_uptime_seconds", QByteArray(), seconds(state.appUptimeMs));
    family(out, "varnak_system_uptime_seconds", "gauge",
           "Seconds since the operating system booted.");
    // A value of 0 means the system gives no count, so this family stands with no sample.
    if (state.systemUptimeMs > 0)
        sample(out, "varnak_system_uptime_seconds", QByteArray(), seconds(state.systemUptimeMs));
    return out;
}

QByteArray Metrics::answer(const State &state)
{
    const QByteArray text = exposition(state);
    // Content-Length is the byte size of the UTF-8 text, not a count of characters.
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: ") + kMetricsContentType +
           "\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text;
}
