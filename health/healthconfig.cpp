#include "health/healthconfig.h"

#include <QCoreApplication>
#include <QSettings>

namespace health
{

namespace
{

class ConfigText
{
    Q_DECLARE_TR_FUNCTIONS(HealthConfig)

public:
    static QString notANumber(const char *key, const QString &value, const QString &fallback)
    {
        return tr("%1 is \"%2\", not a number of seconds from 0.1 to 86400; %3")
            .arg(QLatin1String(key), value, fallback);
    }
};

// The value of `key` as seconds: the default when absent, nullopt (and an
// error) when it is not a number of at least kMinSeconds.
std::optional<double> seconds(const QSettings &settings, const char *key, double fallback,
                              const QString &whenBad, QStringList &errors)
{
    const QVariant v = settings.value(QLatin1String(key));
    if (!v.isValid() || v.toString().trimmed().isEmpty())
        return fallback;
    bool ok = false;
    const double value = v.toString().trimmed().toDouble(&ok);
    if (ok && value >= kMinSeconds && value <= kMaxSeconds)
        return value;
    errors << ConfigText::notANumber(key, v.toString(), whenBad);
    return std::nullopt;
}

// A limit that is off at 0: nullopt (and an error) when it is not a number of
// at least 0.
std::optional<double> limit(const QSettings &settings, const char *key, const QString &what,
                            QStringList &errors)
{
    const QVariant v = settings.value(QLatin1String(key));
    if (!v.isValid() || v.toString().trimmed().isEmpty())
        return 0.0;
    bool ok = false;
    const double value = v.toString().trimmed().toDouble(&ok);
    if (ok && value >= 0)
        return value;
    errors << QCoreApplication::translate("HealthConfig",
                                          "%1 is \"%2\", not %3; the check is ignored")
                  .arg(QLatin1String(key), v.toString(), what);
    return std::nullopt;
}

std::optional<Command> command(const QSettings &settings, const char *key, QStringList &errors)
{
    // An unquoted comma in the settings file makes a list of the value.
    const QVariant value = settings.value(QLatin1String(key));
    const QString text =
        (value.type() == QVariant::StringList ? value.toStringList().join(QStringLiteral(", "))
                                              : value.toString())
            .trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    const std::optional<QStringList> fields = splitExec(text, &error);
    if (!fields) {
        errors << QCoreApplication::translate("HealthConfig", "%1 \"%2\": %3; it is not run")
                      .arg(QLatin1String(key), text, error);
        return std::nullopt;
    }
    return Command{text, fields->first(), fields->mid(1)};
}

bool isReserved(QChar c)
{
    return QStringLiteral("\"'\\><~|&;$*?#()`").contains(c);
}

} // namespace

bool Config::operator==(const Config &o) const
{
    auto same = [](const std::optional<Command> &a, const std::optional<Command> &b) {
        return a.has_value() == b.has_value() && (!a || a->text == b->text);
    };
    return same(command, o.command) && interval == o.interval && timeout == o.timeout &&
           maxLoad == o.maxLoad && minMemory == o.minMemory && heartbeatFiles == o.heartbeatFiles &&
           heartbeatMaxAge == o.heartbeatMaxAge && failures == o.failures &&
           same(repair, o.repair) && repairTimeout == o.repairTimeout && errors == o.errors &&
           enabled == o.enabled;
}

Config load(const QSettings &settings)
{
    Config c;
    const QString useDefault = QCoreApplication::translate("HealthConfig", "the default is used");
    const QString checkIgnored =
        QCoreApplication::translate("HealthConfig", "the check is ignored");
    c.command = command(settings, kCommandKey, c.errors);
    c.interval = seconds(settings, kIntervalKey, kDefaultInterval, useDefault, c.errors)
                     .value_or(kDefaultInterval);
    c.timeout = seconds(settings, kTimeoutKey, kDefaultTimeout, useDefault, c.errors)
                    .value_or(kDefaultTimeout);
    c.maxLoad = limit(settings, kMaxLoadKey,
                      QCoreApplication::translate("HealthConfig", "a load average"), c.errors)
                    .value_or(0);
    c.minMemory = limit(settings, kMinMemoryKey,
                        QCoreApplication::translate("HealthConfig", "a number of MiB"), c.errors)
                      .value_or(0);
    for (const QString &file : settings.value(QLatin1String(kHeartbeatFilesKey)).toStringList())
        if (!file.trimmed().isEmpty())
            c.heartbeatFiles << file.trimmed();
    const std::optional<double> maxAge =
        seconds(settings, kHeartbeatMaxAgeKey, kDefaultHeartbeatMaxAge, checkIgnored, c.errors);
    if (maxAge)
        c.heartbeatMaxAge = *maxAge;
    else
        c.heartbeatFiles.clear();

    const QVariant failures = settings.value(QLatin1String(kFailuresKey));
    if (failures.isValid() && !failures.toString().trimmed().isEmpty()) {
        bool ok = false;
        const int n = failures.toString().trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= 1000000)
            c.failures = n;
        else
            c.errors << QCoreApplication::translate(
                            "HealthConfig", "%1 is \"%2\", not a whole number of at least 1; %3")
                            .arg(QLatin1String(kFailuresKey), failures.toString(), useDefault);
    }
    c.repair = command(settings, kRepairCommandKey, c.errors);
    c.repairTimeout =
        seconds(settings, kRepairTimeoutKey, kDefaultRepairTimeout, useDefault, c.errors)
            .value_or(kDefaultRepairTimeout);

    // A limit of 0 is off; a check with a bad setting still counts, so that
    // its error is reported.
    c.enabled = c.command || c.maxLoad > 0 || c.minMemory > 0 || !c.heartbeatFiles.isEmpty() ||
                !c.errors.isEmpty();
    return c;
}

std::optional<QStringList> splitExec(const QString &text, QString *error)
{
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
            inField = true;
        } else if (c == QLatin1Char('%')) {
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
    if (fields.isEmpty() || fields.first().isEmpty())
        return fail(QCoreApplication::translate("HealthConfig", "no program is named"));
    return fields;
}

} // namespace health
