/*
 * Turns Entry values into record lines and back, names actions and sources in the file's words,
 * and decides from the last run's lines whether that run ended in a reset. toLine and fromLine
 * share the key constants and name tables; fromLine is the stricter of the two and refuses unknown
 * names and missing times. lastRun cuts the history at its last Start and works out when that run
 * ended. findReset then takes the last open hold or command among those entries and builds a Found
 * entry from it, worded by foundCause.
 */
#include "resets/resetrules.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace resets
{

namespace
{

struct ActionName {
    Action action;
    const char *name;
};
// Looked up in both directions by a linear scan. These names are what the file holds, and fromLine
// refuses a name it does not find here.
constexpr ActionName kActions[] = {
    {Action::Start, "start"},        {Action::Stop, "stop"},
    {Action::Hold, "hold"},          {Action::Release, "release"},
    {Action::Reset, "reset"},        {Action::HardReset, "hard_reset"},
    {Action::ShutDown, "shut_down"}, {Action::Reboot, "reboot"},
    {Action::NotSent, "not_sent"},   {Action::Found, "computer_reset"},
    {Action::Counted, "counted"},
};

struct SourceName {
    Source source;
    const char *name;
};
// Source::None has the empty name, which is also what a missing "source" key reads as, so lines
// without a source parse as None.
constexpr SourceName kSources[] = {
    {Source::None, ""},     {Source::Health, "health"}, {Source::Window, "window"},
    {Source::Tray, "tray"}, {Source::Web, "web"},       {Source::CommandLine, "command_line"},
};

const QString kAt = QStringLiteral("at");
const QString kAction = QStringLiteral("action");
const QString kSource = QStringLiteral("source");
const QString kSerial = QStringLiteral("serial");
const QString kCause = QStringLiteral("cause");
const QString kBoot = QStringLiteral("boot");
const QString kAbout = QStringLiteral("about");
const QString kTrigger = QStringLiteral("trigger");
const QString kCount = QStringLiteral("count");

QString timeText(const QDateTime &t)
{
    // Converted to UTC before formatting, with milliseconds.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeFrom(const QJsonValue &v)
{
    // Text that does not parse, including a missing key, gives an invalid time, which fromLine
    // refuses for both at and about.
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QString bounded(const QString &text, int length)
{
    // Longer text keeps length - 1 characters plus an ellipsis, so it ends exactly length long:
    // with 64, a 70-character serial becomes 63 characters and the ellipsis.
    return text.size() <= length ? text : text.left(length - 1) + QChar(0x2026);
}

// What reset the computer, in the words of the report.
QString foundCause(const Entry &e)
{
    // Any action other than these five returns the cause unchanged.
    switch (e.action) {
    case Action::Hold:
        return QStringLiteral("pings held by the health check (%1)").arg(e.cause);
    case Action::Reset:
        return QStringLiteral("reset command from %1").arg(e.cause);
    case Action::HardReset:
        return QStringLiteral("hard reset command from %1").arg(e.cause);
    case Action::ShutDown:
        return QStringLiteral("shut-down command from %1").arg(e.cause);
    case Action::Reboot:
        return QStringLiteral("orderly reboot asked by the health check (%1)").arg(e.cause);
    default:
        return e.cause;
    }
}

} // namespace

const char *actionName(Action action)
{
    for (const ActionName &a : kActions)
        if (a.action == action)
            return a.name;
    // An action not in the table gives the empty name.
    return "";
}

std::optional<Action> actionFromName(const QString &name)
{
    for (const ActionName &a : kActions)
        if (name == QLatin1String(a.name))
            return a.action;
    return std::nullopt;
}

const char *sourceName(Source source)
{
    for (const SourceName &s : kSources)
        if (s.source == source)
            return s.name;
    return "";
}

std::optional<Source> sourceFromName(const QString &name)
{
    for (const SourceName &s : kSources)
        if (name == QLatin1String(s.name))
            return s.source;
    return std::nullopt;
}

QVector<Source> countedSources()
{
    // Source::None is left out.
    return {Source::Health, Source::Window, Source::Tray, Source::Web, Source::CommandLine};
}

bool isCommand(Action action)
{
    return action == Action::Reset || action == Action::HardReset || action == Action::ShutDown ||
           action == Action::Reboot;
}

QByteArray toLine(const Entry &e)
{
    QJsonObject o;
    o.insert(kAt, timeText(e.at));
    o.insert(kAction, QLatin1String(actionName(e.action)));
    // Fields that are empty or at their default are left out. fromLine reads a missing key as
    // empty, so these fields read back the same.
    if (e.source != Source::None)
        o.insert(kSource, QLatin1String(sourceName(e.source)));
    if (!e.serial.isEmpty())
        o.insert(kSerial, bounded(e.serial, kMaxSerialLength));
    if (!e.cause.isEmpty())
        o.insert(kCause, bounded(e.cause, kMaxCauseLength));
    if (!e.boot.isEmpty())
        o.insert(kBoot, e.boot);
    // about and trigger are written only on Found lines, and count only on Counted lines; fromLine
    // requires them on exactly these actions.
    if (e.action == Action::Found) {
        o.insert(kAbout, timeText(e.about));
        o.insert(kTrigger, QLatin1String(actionName(e.trigger)));
    }
    if (e.action == Action::Counted)
        o.insert(kCount, double(e.count));
    // Compact output has no line feed inside it, so one entry is always one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<Entry> fromLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Entry e;
    e.at = timeFrom(o.value(kAt));
    const std::optional<Action> action = actionFromName(o.value(kAction).toString());
    const std::optional<Source> source = sourceFromName(o.value(kSource).toString());
    // A line needs a valid time and known names. A source key that is present but unknown refuses
    // the whole line.
    if (!e.at.isValid() || !action || !source)
        return std::nullopt;
    e.action = *action;
    e.source = *source;
    e.serial = bounded(o.value(kSerial).toString(), kMaxSerialLength);
    e.cause = bounded(o.value(kCause).toString(), kMaxCauseLength);
    e.boot = o.value(kBoot).toString();
    if (e.action == Action::Found) {
        e.about = timeFrom(o.value(kAbout));
        const std::optional<Action> trigger = actionFromName(o.value(kTrigger).toString());
        if (!e.about.isValid() || !trigger)
            return std::nullopt;
        e.trigger = *trigger;
    }
    if (e.action == Action::Counted) {
        // A missing count, or one that is not a number, reads as -1 and is refused, as is anything
        // above 1e15. The conversion cuts off any fraction.
        const double count = o.value(kCount).toDouble(-1);
        if (count < 0 || count > 1e15)
            return std::nullopt;
        e.count = quint64(count);
    }
    return e;
}

QString requesterText(const Requester &by)
{
    switch (by.source) {
    case Source::Window:
        return QStringLiteral("the window");
    case Source::Tray:
        return QStringLiteral("the tray");
    case Source::CommandLine:
        return QStringLiteral("the command line");
    case Source::Health:
        return QStringLiteral("the health check");
    case Source::Web:
        return by.user.isEmpty()
                   ? QStringLiteral("the web client %1").arg(by.address)
                   : QStringLiteral("the web client %1 (user %2)").arg(by.address, by.user);
    case Source::None:
        break;
    }
    // Source::None gives the empty string.
    return QString();
}

Run lastRun(const QVector<Entry> &history, const QDateTime &lastAlive)
{
    Run run;
    int first = 0;
    // Finds the last Start line. Without one, first stays 0, the whole history is the run, and its
    // boot stays empty.
    for (int i = history.size() - 1; i >= 0; --i) {
        if (history.at(i).action == Action::Start) {
            first = i;
            run.boot = history.at(i).boot;
            break;
        }
    }
    run.entries = history.mid(first);
    // The first Stop line ends the run at its time. Until then, end climbs to the latest time
    // among the lines, whatever their order.
    for (const Entry &e : qAsConst(run.entries)) {
        if (e.action == Action::Stop) {
            run.end = e.at;
            return run;
        }
        if (!run.end.isValid() || e.at > run.end)
            run.end = e.at;
    }
    // The sign of life counts only when it is of this run.
    const bool began = !run.entries.isEmpty();
    // The alive time counts only if it is not before the run's first line and is later than the
    // end found so far. Example: a last line at 10:00 and an alive touch at 10:04 give an end of
    // 10:04.
    if (lastAlive.isValid() && (!began || lastAlive >= run.entries.first().at) &&
        (!run.end.isValid() || lastAlive > run.end))
        run.end = lastAlive;
    return run;
}

std::optional<Entry> findReset(const Run &run, const QString &bootNow, const QDateTime &now)
{
    // An empty bootNow skips this check, and the decision then rests on the entries alone. An
    // empty run boot differs from any known id.
    if (!bootNow.isEmpty() && bootNow == run.boot)
        return std::nullopt;
    // The last action that may have reset the computer, and whether it did.
    const Entry *cause = nullptr;
    // A later hold or command replaces an earlier one. A Hold is undone only by a Release, and a
    // command only by a NotSent; a Release after a command, or a NotSent after a hold, leaves the
    // cause in place.
    for (int i = 0; i < run.entries.size(); ++i) {
        const Entry &e = run.entries.at(i);
        if (e.action == Action::Hold) {
            cause = &e;
        } else if (e.action == Action::Release && cause && cause->action == Action::Hold) {
            cause = nullptr;
        } else if (isCommand(e.action)) {
            cause = &e;
        } else if (e.action == Action::NotSent && cause && isCommand(cause->action)) {
            cause = nullptr;
        }
    }
    if (!cause)
        return std::nullopt;
    Entry found;
    found.at = now.toUTC();
    found.action = Action::Found;
    found.source = cause->source;
    found.serial = cause->serial;
    found.cause = foundCause(*cause);
    found.trigger = cause->action;
    if (cause->action == Action::Hold) {
        // The board acted when its timeout ran out, so about when the run ended.
        found.about = run.end.isValid() ? run.end : cause->at;
    } else {
        // A command counts only if the run ended under kCommandWindowMs after it. Sent at 10:00
        // with the run ending at 10:03, it is found; ending at 10:06, it is not. With no known
        // end, nothing is found.
        if (!run.end.isValid() || cause->at.msecsTo(run.end) >= kCommandWindowMs)
            return std::nullopt;
        found.about = cause->at;
    }
    return found;
}

QString reportText(const Entry &found)
{
    // The time is shown in local time to the second. The serial is whatever the cause's entry
    // held, which may be empty.
    return QCoreApplication::translate("ResetRecord",
                                       "The computer was reset by watchdog %1 at about %2: %3")
        .arg(found.serial,
             found.about.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             found.cause);
}

} // namespace resets
