/*
 * Reads the MQTT settings into a Config. It trims and checks the host, port and topic prefix, and
 * it records in error why the settings cannot be used; a NUL in the host, user or password
 * overrides any earlier reason. describe renders the result for logs and shows the password only
 * as "(set)".
 */
#include "mqtt/mqttconfig.h"

#include <QSettings>

namespace varnak::mqtt
{

namespace
{
QString text(const QSettings &settings, const char *key, const QString &fallback = QString())
{
    // An absent key yields the fallback, which is a null string unless one is given.
    return settings.value(QLatin1String(key), fallback).toString();
}
} // namespace

Config Config::read(const QSettings &settings)
{
    Config c;
    c.host = text(settings, kHostKey).trimmed();
    c.user = text(settings, kUserKey);
    c.password = text(settings, kPasswordKey);
    c.tls = settings.value(QLatin1String(kTlsKey), kDefaultTls).toBool();
    c.caFile = text(settings, kCaFileKey).trimmed();

    const QVariant port = settings.value(QLatin1String(kPortKey));
    bool numeric = true;
    // An absent port counts as 0, and " 1883 " parses after trimming; a value such as "abc" clears
    // numeric.
    const int number = port.isValid() ? port.toString().trimmed().toInt(&numeric) : 0;
    // 0 picks the default, 1883 plain or 8883 with TLS; so -1 and 65536 are errors, but 0 is not.
    if (!numeric || number < 0 || number > 65535)
        c.error = QStringLiteral("%1 is not a number from 1 to 65535").arg(QLatin1String(kPortKey));
    else
        c.port = number != 0 ? number : (c.tls ? kTlsPort : kPlainPort);

    // Topics are the prefix's levels; a wildcard or an empty level would make
    // the topics unusable for publishing.
    QString prefix = text(settings, kPrefixKey, QLatin1String(kDefaultPrefix)).trimmed();
    // E.g. "/home/varnak/" becomes "home/varnak", so the stored prefix never has a slash at either
    // end.
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    // On failure c.prefix keeps its default from Config.
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) ||
        prefix.contains(QLatin1Char('#')) || prefix.contains(QLatin1String("//")) ||
        prefix.contains(QChar(0))) {
        // A port error found first is kept.
        if (c.error.isEmpty())
            c.error = QStringLiteral("%1 must be topic levels without '+', '#' or empty levels")
                          .arg(QLatin1String(kPrefixKey));
    } else {
        c.prefix = prefix;
    }
    // Checked last, so this error replaces any earlier one.
    if (c.host.contains(QChar(0)) || c.user.contains(QChar(0)) || c.password.contains(QChar(0)))
        c.error = QStringLiteral("the host, user and password of MQTT may not hold a NUL");
    return c;
}

QString Config::describe() const
{
    // E.g. "broker:8883 (TLS), user admin, password (set), topics under varnak/".
    return QStringLiteral("%1:%2%3%4%5, topics under %6/")
        .arg(host)
        .arg(port)
        .arg(tls ? QStringLiteral(" (TLS%1)")
                       .arg(caFile.isEmpty() ? QString() : QStringLiteral(", CA file ") + caFile)
                 : QString())
        .arg(user.isEmpty() ? QString() : QStringLiteral(", user ") + user)
        .arg(password.isEmpty() ? QString() : QStringLiteral(", password (set)"))
        .arg(prefix);
}

} // namespace varnak::mqtt
