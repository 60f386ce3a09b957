/*
 * Keeps one process-wide snapshot of every settings key as text. remember() stores it, and
 * reload() rereads the file, lists each key that was added, removed or altered, replaces the
 * snapshot and emits reloaded(). The static helpers work on such a list: touches() tests a group,
 * and describe() makes one line of it, hiding the values of keys that isSecret() flags.
 */
#include "base/settingsreload.h"

#include <QCoreApplication>
#include <QSettings>

namespace
{
// A value as the comparison and the description see it: lists joined the
// way the INI file writes them.
QString text(const QVariant &value)
{
    // A list and the same entries stored as one string joined with ", " compare equal.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}
} // namespace

SettingsReload &SettingsReload::instance()
{
    static SettingsReload *reload = [] {
        // Registered before any emission, so that queued connections can carry the change list.
        qRegisterMetaType<QList<SettingsReload::Change>>();
        // Parented to the application: gone with it, never after it.
        auto *object = new SettingsReload;
        // Without an application yet, the object stays unparented and lives until the process
        // ends.
        if (QCoreApplication::instance())
            object->setParent(QCoreApplication::instance());
        return object;
    }();
    return *reload;
}

QMap<QString, QString> SettingsReload::read()
{
    QSettings settings;
    settings.sync(); // the file as it is now, not as an earlier read left it
    QMap<QString, QString> values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, text(settings.value(key)));
    return values;
}

void SettingsReload::remember()
{
    m_values = read();
}

QList<SettingsReload::Change> SettingsReload::reload()
{
    const QMap<QString, QString> now = read();
    QList<Change> changes;
    const QString unset = tr("(unset)");
    // Takes the keys of both snapshots, because a key in only one of them was added or removed;
    // sorting puts the changes in key order, and each shared key is kept once.
    QStringList keys = m_values.keys() + now.keys();
    keys.sort();
    keys.removeDuplicates();
    for (const QString &key : qAsConst(keys)) {
        const auto before = m_values.constFind(key);
        const auto after = now.constFind(key);
        const bool had = before != m_values.constEnd(), has = after != now.constEnd();
        if (had && has && *before == *after)
            continue;
        // For example, HTTP/Port at 34242 before and absent now gives {HTTP/Port, 34242, (unset)}.
        changes.append(Change{key, had ? *before : unset, has ? *after : unset});
    }
    m_values = now;
    emit reloaded(changes);
    return changes;
}

bool SettingsReload::touches(const QList<Change> &changes, const QString &group)
{
    // The slash keeps the group "HTTP" from matching a key such as "HTTPS/Port".
    const QString prefix = group + QLatin1Char('/');
    for (const Change &change : changes)
        if (change.key.startsWith(prefix))
            return true;
    return false;
}

bool SettingsReload::isSecret(const QString &key)
{
    // Only the last section counts, ignoring case: "MQTT/Password" gives "password", so it is a
    // secret.
    const QString name = key.section(QLatin1Char('/'), -1).toLower();
    return name.contains(QLatin1String("password")) || name.contains(QLatin1String("token")) ||
           name.contains(QLatin1String("secret"));
}

QString SettingsReload::describe(const QList<Change> &changes)
{
    if (changes.isEmpty())
        return tr("Settings reloaded: nothing changed");
    QStringList parts;
    for (const Change &change : changes) {
        if (isSecret(change.key))
            parts << tr("%1 changed").arg(change.key);
        else
            parts << QStringLiteral("%1 %2 -> %3").arg(change.key, change.before, change.after);
    }
    return tr("Settings reloaded: %1").arg(parts.join(QStringLiteral(", ")));
}
