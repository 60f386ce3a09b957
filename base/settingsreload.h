#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// One reload of the settings for the whole process. SIGHUP (the service's
// and the window program's signal handling) calls reload(): the settings
// file is read anew, compared with what the previous read gave, and
// reloaded() tells the parts that keep settings of their own (web server,
// journal, health checks, notifications, MQTT) which keys changed, so each
// applies its group without a restart and the pings never pause.
//
// One object per process (instance()), on the GUI thread.
class SettingsReload : public QObject
{
    Q_OBJECT

public:
    struct Change {
        QString key;
        QString before; // "(unset)" when the key was absent; "(hidden)" for secrets
        QString after;
    };

    static SettingsReload &instance();

    // Takes the settings as they are now as the base of the next reload
    // (at start, once the parts have read them).
    void remember();
    // Reads the settings file anew and emits reloaded() with what changed
    // since remember() or the previous reload. Returns the changes.
    QList<Change> reload();

    // Whether any of `changes` lies in `group` ("HTTP", "System", ...).
    static bool touches(const QList<Change> &changes, const QString &group);
    // "Settings reloaded: HTTP/Port 34242 -> 8080, ..." or "Settings
    // reloaded: nothing changed"; values of secrets (passwords, tokens) are
    // never written out.
    static QString describe(const QList<Change> &changes);
    // Keys whose values are secrets.
    static bool isSecret(const QString &key);

signals:
    void reloaded(const QList<SettingsReload::Change> &changes);

private:
    SettingsReload() = default;
    static QMap<QString, QString> read();

    QMap<QString, QString> m_values;
};

Q_DECLARE_METATYPE(SettingsReload::Change)
