/*
 * Reads the health-check settings from a QSettings object into a Config and never stops at a bad
 * value: each problem becomes a translated sentence in Config::errors. Each key goes through
 * value(), which treats a blank as absent and rejects too long a text, and then through a typed
 * reader: number, seconds and limit for decimals, count for whole numbers, choice for fixed words,
 * command for programs. A command's text is split by splitExec under shell-free quoting rules.
 * rawIniGroup rereads the file itself so that quotesTakenOff can see quotes the INI layer removed.
 * A bad value then falls back to its default, turns its check off or drops its command, depending
 * on the reader.
 */
#include "health/healthconfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QSettings>

#include <cmath>

namespace health
{

namespace
{

// What a key holds as text: a list (an unquoted comma in the file) joined
// back with the commas it had.
QString textOf(const QVariant &v)
{
    // Example: an unquoted `1,5` comes back as the list ["1", "5"] and so reads as "1, 5", which
    // then fails as a number.
    return v.type() == QVariant::StringList ? v.toStringList().join(QStringLiteral(", "))
                                            : v.toString();
}

// The text of `key`, or nullopt when absent or blank. Too long a value is an
// error (and nullopt).
std::optional<QString> value(const QSettings &settings, const char *key, QStringList &errors)
{
    const QVariant v = settings.value(QLatin1String(key));
    // A missing key and a key that holds only blanks both count as not set and give no error.
    if (!v.isValid())
        return std::nullopt;
    const QString text = textOf(v).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The length is measured after trimming; the error shows the value shortened by quoted().
    if (text.size() > kMaxValueLength) {
        errors << QCoreApplication::translate(
                      "HealthConfig",
                      "%1 is %2 characters long, more than %3 (\"%4\"); it is not used")
                      .arg(QLatin1String(key))
                      .arg(text.size())
                      .arg(kMaxValueLength)
                      .arg(quoted(text));
        return std::nullopt;
    }
    return text;
}

// A finite number in [least, most], or nullopt with an error that says what
// was wanted. A decimal comma makes a list of the value: it is named.
std::optional<double> number(const QSettings &settings, const char *key, double least, double most,
                             const QString &what, const QString &whenBad, QStringList &errors)
{
    const std::optional<QString> text = value(settings, key, errors);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double n = text->toDouble(&ok);
    // qIsFinite keeps infinities and NaN out even when the text parses.
    if (ok && qIsFinite(n) && n >= least && n <= most)
        return n;
    QString why = QCoreApplication::translate("HealthConfig", "%1 is \"%2\", not %3; %4")
                      .arg(QLatin1String(key), quoted(*text), what, whenBad);
    // A comma in the text is taken as a decimal comma, which the INI layer has already turned into
    // a list: "1,5" fails as "1, 5" and gets this hint.
    if (text->contains(QLatin1Char(',')))
        why += QCoreApplication::translate("HealthConfig", " (write a decimal point, not a comma)");
    errors << why;
    return std::nullopt;
}

// Applies the same blank rule as value() but checks no length and adds no error, so callers can
// tell "not set" from "set but bad" without reporting twice.
bool present(const QSettings &settings, const char *key)
{
    const QVariant v = settings.value(QLatin1String(key));
    return v.isValid() && !textOf(v).trimmed().isEmpty();
}

// Seconds from kMinSeconds to `most`: the default when absent.
std::optional<double> seconds(const QSettings &settings, const char *key, double fallback,
                              const QString &whenBad, QStringList &errors,
                              double least = kMinSeconds, double most = kMaxSeconds)
{
    // Not set gives the fallback; set but bad gives nullopt, so the caller decides: most use the
    // default, but a bad heartbeat age clears the heartbeat files.
    if (!present(settings, key))
        return fallback;
    return number(settings, key, least, most,
                  QCoreApplication::translate("HealthConfig", "a number of seconds from %1 to %2")
                      .arg(least)
                      .arg(most),
                  whenBad, errors);
}

// A limit that is off at 0: 0 when absent, nullopt (and an error) when bad.
std::optional<double> limit(const QSettings &settings, const char *key, double least,
                            const QString &what, QStringList &errors)
{
    if (!present(settings, key))
        return 0.0;
    const QVariant v = settings.value(QLatin1String(key));
    bool zero = false;
    // Any spelling of zero ("0", "0.0") means off and returns before the range check, because
    // `least` may be above 0 (the load limit starts at kLeastMaxLoad).
    if (textOf(v).trimmed().toDouble(&zero) == 0 && zero)
        return 0.0;
    // 1e15 is the upper bound; callers turn a nullopt into 0 with value_or, so a bad limit
    // switches its check off.
    return number(settings, key, least, 1e15, what,
                  QCoreApplication::translate("HealthConfig", "the check is ignored"), errors);
}

// A whole number in [least, most]; the default when absent or bad.
int count(const QSettings &settings, const char *key, int fallback, int least, int most,
          QStringList &errors)
{
    const std::optional<QString> text = value(settings, key, errors);
    if (!text)
        return fallback;
    bool ok = false;
    // toInt rejects a decimal such as "2.5", which then gives the fallback and an error, unlike
    // number(), which returns nullopt.
    const int n = text->toInt(&ok);
    if (ok && n >= least && n <= most)
        return n;
    errors << QCoreApplication::translate(
                  "HealthConfig",
                  "%1 is \"%2\", not a whole number from %3 to %4; the default is used")
                  .arg(QLatin1String(key), quoted(*text))
                  .arg(least)
                  .arg(most);
    return fallback;
}

// One of `words` (the first is the default), or the default and an error.
int choice(const QSettings &settings, const char *key, const QStringList &words,
           QStringList &errors)
{
    const std::optional<QString> text = value(settings, key, errors);
    if (!text)
        return 0;
    // The match ignores case; the caller casts the index straight to its enum, so the order of
    // `words` sets the value and an unknown word gives index 0.
    const int at = words.indexOf(text->toLower());
    if (at >= 0)
        return at;
    errors << QCoreApplication::translate("HealthConfig",
                                          "%1 is \"%2\", not one of %3; \"%4\" is used")
                  .arg(QLatin1String(key), quoted(*text), words.join(QStringLiteral(", ")),
                       words.first());
    return 0;
}

// The INI layer takes off double quotes that do not wrap the whole value:
// `Command=test -e "/tmp/d x"` reaches the program as `test -e /tmp/d x`.
// True when `raw` holds such quotes.
bool quotesTakenOff(const QString &raw)
{
    const QString r = raw.trimmed();
    QVector<int> quotes;
    for (int i = 0; i < r.size(); ++i) {
        // A backslash skips the next character, so an escaped \" is not counted as a quote.
        if (r.at(i) == QLatin1Char('\\'))
            ++i;
        else if (r.at(i) == QLatin1Char('"'))
            quotes << i;
    }
    // Only quotes at exactly the first and last positions are kept whole. Example: `test -e
    // "/tmp/d x"` has quotes at 8 and 17 of 18 characters, not {0, 17}, so this is true; `"a b"`
    // gives {0, 4}, which matches, so false. A single lone quote gives {0}, which never matches.
    return !quotes.isEmpty() && quotes != QVector<int>{0, int(r.size()) - 1};
}

std::optional<Command> command(const QSettings &settings, const char *key,
                               const QMap<QString, QString> &raw, QStringList &errors,
                               const QString &fallback = QString())
{
    // `raw` holds only the group of kCommandKey, so each key is looked up there by the part after
    // its first slash.
    const QString name = QString::fromLatin1(key).section(QLatin1Char('/'), 1);
    std::optional<QString> text = value(settings, key, errors);
    if (!text) {
        // present() is still true here only when value() refused a too-long text, which it already
        // reported: then the fallback is not used. Only a missing or blank key takes the fallback.
        if (present(settings, key) || fallback.isEmpty())
            return std::nullopt;
        text = fallback;
    } else if (quotesTakenOff(raw.value(name))) {
        errors << QCoreApplication::translate(
                      "HealthConfig",
                      "%1: the settings file took the double quotes off \"%2\" (it reads \"%3\"); "
                      "write the whole value in double quotes and each inner quote as \\\"; it "
                      "is not run")
                      .arg(QLatin1String(key), quoted(raw.value(name).trimmed()), quoted(*text));
        return std::nullopt;
    }
    QString error;
    const std::optional<QStringList> fields = splitExec(*text, &error);
    if (!fields) {
        errors << QCoreApplication::translate("HealthConfig", "%1 \"%2\": %3; it is not run")
                      .arg(QLatin1String(key), quoted(*text), error);
        return std::nullopt;
    }
    // The first field is the program, the rest are its arguments; the unsplit text is kept for
    // messages and for comparing configs.
    return Command{*text, fields->first(), fields->mid(1)};
}

bool isReserved(QChar c)
{
    // Characters a shell would give a meaning to; splitExec rejects them outside double quotes.
    return QStringLiteral("\"'\\><~|&;$*?#()`").contains(c);
}

} // namespace

bool Config::operator==(const Config &o) const
{
    auto same = [](const std::optional<Command> &a, const std::optional<Command> &b) {
        // Commands are equal when both are absent or their texts match, because program and
        // arguments are derived from the text.
        return a.has_value() == b.has_value() && (!a || a->text == b->text);
    };
    return same(command, o.command) && interval == o.interval && timeout == o.timeout &&
           maxLoad == o.maxLoad && minMemory == o.minMemory && heartbeatFiles == o.heartbeatFiles &&
           heartbeatMaxAge == o.heartbeatMaxAge && failures == o.failures &&
           same(repair, o.repair) && repairTimeout == o.repairTimeout && mode == o.mode &&
           startDelay == o.startDelay && maxResets == o.maxResets && resetWindow == o.resetWindow &&
           action == o.action && same(reboot, o.reboot) && rebootTimeout == o.rebootTimeout &&
           resetCountFromMs == o.resetCountFromMs && errors == o.errors && enabled == o.enabled;
}

Config load(const QSettings &settings)
{
    Config c;
    const QString useDefault = QCoreApplication::translate("HealthConfig", "the default is used");
    const QString checkIgnored =
        QCoreApplication::translate("HealthConfig", "the check is ignored");
    const QMap<QString, QString> raw =
        rawIniGroup(settings.fileName(), QString::fromLatin1(kCommandKey).section('/', 0, 0));
    c.command = command(settings, kCommandKey, raw, c.errors);
    c.interval = seconds(settings, kIntervalKey, kDefaultInterval, useDefault, c.errors)
                     .value_or(kDefaultInterval);
    c.timeout = seconds(settings, kTimeoutKey, kDefaultTimeout, useDefault, c.errors)
                    .value_or(kDefaultTimeout);
    c.maxLoad = limit(settings, kMaxLoadKey, kLeastMaxLoad,
                      QCoreApplication::translate("HealthConfig",
                                                  "0 (off) or a load average of at least %1")
                          .arg(kLeastMaxLoad),
                      c.errors)
                    .value_or(0);
    c.minMemory =
        limit(settings, kMinMemoryKey, 0,
              QCoreApplication::translate("HealthConfig", "0 (off) or a number of MiB"), c.errors)
            .value_or(0);
    if (const std::optional<QString> files = value(settings, kHeartbeatFilesKey, c.errors)) {
        // Pieces are trimmed and empty ones (as in "a,,b") are skipped, so spaces that textOf()
        // put after commas do no harm.
        for (const QString &file : files->split(QLatin1Char(',')))
            if (!file.trimmed().isEmpty())
                c.heartbeatFiles << file.trimmed();
    }
    const std::optional<double> maxAge =
        seconds(settings, kHeartbeatMaxAgeKey, kDefaultHeartbeatMaxAge, checkIgnored, c.errors);
    if (maxAge)
        c.heartbeatMaxAge = *maxAge;
    else
        c.heartbeatFiles.clear();
    c.failures = count(settings, kFailuresKey, kDefaultFailures, 1, 1000000, c.errors);
    c.repair = command(settings, kRepairCommandKey, raw, c.errors);
    c.repairTimeout =
        seconds(settings, kRepairTimeoutKey, kDefaultRepairTimeout, useDefault, c.errors)
            .value_or(kDefaultRepairTimeout);

    c.mode = Mode(choice(settings, kModeKey, {QStringLiteral("enforce"), QStringLiteral("observe")},
                         c.errors));
    // Unlike the other durations, the start delay may be 0.
    c.startDelay =
        seconds(settings, kStartDelayKey, kDefaultStartDelay, useDefault, c.errors, 0, kMaxSeconds)
            .value_or(kDefaultStartDelay);
    c.maxResets = count(settings, kMaxResetsKey, kDefaultMaxResets, 0, 1000, c.errors);
    c.resetWindow = seconds(settings, kResetWindowKey, kDefaultResetWindow, useDefault, c.errors,
                            kMinSeconds, kMaxResetWindow)
                        .value_or(kDefaultResetWindow);
    c.action = Action(
        choice(settings, kActionKey, {QStringLiteral("hold"), QStringLiteral("reboot")}, c.errors));
    // An absent or blank reboot key takes kDefaultRebootCommand, so `reboot` is empty only when
    // its value is bad.
    c.reboot = command(settings, kRebootCommandKey, raw, c.errors,
                       QString::fromLatin1(kDefaultRebootCommand));
    c.rebootTimeout =
        seconds(settings, kRebootTimeoutKey, kDefaultRebootTimeout, useDefault, c.errors)
            .value_or(kDefaultRebootTimeout);
    if (const std::optional<QString> from = value(settings, kResetCountFromKey, c.errors)) {
        const QDateTime at = QDateTime::fromString(*from, Qt::ISODate);
        // An invalid date leaves resetCountFromMs unchanged and adds an error.
        if (at.isValid())
            c.resetCountFromMs = at.toMSecsSinceEpoch();
        else
            c.errors << QCoreApplication::translate(
                            "HealthConfig",
                            "%1 is \"%2\", not a date and time (ISO 8601); every reset counts")
                            .arg(QLatin1String(kResetCountFromKey), quoted(*from));
    }

    // A limit of 0 is off; a check with a bad setting still counts, so that
    // its error is reported.
    c.enabled = c.command || c.maxLoad > 0 || c.minMemory > 0 || !c.heartbeatFiles.isEmpty() ||
                !c.errors.isEmpty();
    return c;
}

QMap<QString, QString> rawIniGroup(const QString &fileName, const QString &group)
{
    QMap<QString, QString> values;
    QFile file(fileName);
    // A settings object with no file name, or a file that cannot be opened, gives an empty map,
    // and quotesTakenOff("") is false.
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    bool inGroup = false;
    // Lines longer than any usable value are skipped unread.
    constexpr qint64 kLongest = 4 * kMaxValueLength;
    while (!file.atEnd()) {
        QByteArray bytes = file.readLine(kLongest);
        // A chunk without a newline that is not at the end of the file is too long a line: the
        // rest of it is read and dropped, and the line is ignored. A last line without a newline
        // is kept.
        if (!bytes.endsWith('\n') && !file.atEnd()) {
            char c = 0;
            while (file.getChar(&c) && c != '\n') {
            }
            continue;
        }
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every header changes the state, so only lines under the exact header are read; a
            // header repeated later turns reading back on, and a later key replaces an earlier
            // one.
            inGroup = line == header;
        } else if (inGroup) {
            const int eq = line.indexOf(QLatin1Char('='));
            // Lines without '=' or with an empty name are skipped; the value is kept untrimmed, as
            // quotesTakenOff trims it itself.
            if (eq > 0)
                values.insert(line.left(eq).trimmed(), line.mid(eq + 1));
        }
    }
    return values;
}

QString quoted(const QString &text)
{
    return text.size() <= kQuotedValueLength
               ? text
               : text.left(kQuotedValueLength) + QStringLiteral("...");
}

std::optional<QStringList> splitExec(const QString &text, QString *error)
{
    // Fields are split at spaces and tabs outside double quotes, as in `test -e "/tmp/d x"` giving
    // ["test", "-e", "/tmp/d x"]; `error`, when not null, gets the reason of the first failure.
    auto fail = [error](const QString &why) -> std::optional<QStringList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QStringList fields;
    QString field;
    bool inField = false;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                // A backslash as the last character gives a null QChar, which fails the test and
                // is reported like any other bad escape.
                const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
                if (next != QLatin1Char('"') && next != QLatin1Char('`') &&
                    next != QLatin1Char('$') && next != QLatin1Char('\\'))
                    return fail(QCoreApplication::translate(
                        "HealthConfig",
                        "inside quotes a backslash escapes only '\"', '`', '$' and '\\'"));
                field += next;
                ++i;
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inField)
                fields << field;
            field.clear();
            inField = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Opening a quote starts a field even if nothing follows, so `a ""` gives ["a", ""].
            inField = true;
        } else if (c == QLatin1Char('%')) {
            // "%%" gives one '%'; any other '%' is refused.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('%')) {
                field += c;
                inField = true;
                ++i;
            } else {
                return fail(QCoreApplication::translate(
                    "HealthConfig", "field codes such as %f have no meaning here; write %% "
                                    "for a percent sign"));
            }
        } else if (isReserved(c)) {
            return fail(QCoreApplication::translate(
                            "HealthConfig",
                            "'%1' must be inside double quotes (the command runs without a shell)")
                            .arg(c));
        } else {
            field += c;
            inField = true;
        }
    }
    if (quoted)
        return fail(QCoreApplication::translate("HealthConfig", "a double quote is not closed"));
    if (inField)
        fields << field;
    // A first field left empty, as in `"" x`, names no program.
    if (fields.isEmpty() || fields.first().isEmpty())
        return fail(QCoreApplication::translate("HealthConfig", "no program is named"));
    return fields;
}

} // namespace health
