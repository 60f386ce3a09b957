/*
 * Turns a unit's sandbox settings, as systemctl reports them, into systemd-run arguments.
 * showProperties lists the keys to request: every copied setting, then every directory key.
 * runArguments reads the KEY=VALUE answer line by line, passing copied keys on and turning
 * directory keys into writable paths. shown picks one value out of the same output.
 */
#include "cli/healthsandbox.h"

#include <QList>

namespace health::sandbox
{

namespace
{

// Taken over as they are.
const char *const kCopied[] = {
    "User",
    "Group",
    "SupplementaryGroups",
    "DynamicUser",
    "WorkingDirectory",
    "Environment",
    "UMask",
    "NoNewPrivileges",
    "CapabilityBoundingSet",
    "AmbientCapabilities",
    "SecureBits",
    "ProtectSystem",
    "ProtectHome",
    "PrivateTmp",
    "PrivateDevices",
    "PrivateNetwork",
    "PrivateUsers",
    "PrivateMounts",
    "PrivateIPC",
    "ProtectHostname",
    "ProtectClock",
    "ProtectKernelTunables",
    "ProtectKernelModules",
    "ProtectKernelLogs",
    "ProtectControlGroups",
    "ProtectProc",
    "ProcSubset",
    "RestrictNamespaces",
    "RestrictRealtime",
    "RestrictSUIDSGID",
    "LockPersonality",
    "MemoryDenyWriteExecute",
    "KeyringMode",
    "SystemCallArchitectures",
    "SystemCallFilter",
    "SystemCallErrorNumber",
    "RestrictAddressFamilies",
    "ReadWritePaths",
    "ReadOnlyPaths",
    "InaccessiblePaths",
    "DevicePolicy",
    "DeviceAllow",
    "IPAddressAllow",
    "IPAddressDeny",
};

// Set empty, these mean "none", not "not set".
const char *const kEmptyMeansNone[] = {"CapabilityBoundingSet", "AmbientCapabilities"};

// The unit's own directories, by the folder systemd puts them in.
struct Directory {
    const char *key;
    // Folder prefix, ending in '/', that each listed directory name is appended to.
    const char *root;
};
const Directory kDirectories[] = {
    {"StateDirectory", "/var/lib/"},     {"LogsDirectory", "/var/log/"},
    {"CacheDirectory", "/var/cache/"},   {"RuntimeDirectory", "/run/"},
    {"ConfigurationDirectory", "/etc/"},
};

// Exact, case-sensitive match; `size` is the element count, not the byte size.
bool listed(const char *const *list, size_t size, const QString &key)
{
    for (size_t i = 0; i < size; ++i)
        if (key == QLatin1String(list[i]))
            return true;
    return false;
}

} // namespace

QStringList showProperties()
{
    QStringList keys;
    for (const char *key : kCopied)
        keys << QLatin1String(key);
    for (const Directory &d : kDirectories)
        keys << QLatin1String(d.key);
    return keys;
}

QString shown(const QByteArray &show, const char *key)
{
    // The '=' keeps a key from matching a longer key that starts with it; the first matching line
    // wins, and a missing key reads the same as an empty one.
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &line : show.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    return QString();
}

QStringList runArguments(const QByteArray &show)
{
    QStringList arguments;
    for (const QByteArray &raw : show.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' and lines that start with one.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        // For example, "StateDirectory=a b" gives "-p ReadWritePaths=-/var/lib/a" and "-p
        // ReadWritePaths=-/var/lib/b"; directory keys are not in kCopied, so the check below then
        // drops the line itself.
        for (const Directory &d : kDirectories) {
            if (key != QLatin1String(d.key))
                continue;
            // "-": a folder that does not exist (yet) is no error.
            for (const QString &name : value.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                arguments << QStringLiteral("-p")
                          << QStringLiteral("ReadWritePaths=-") + QLatin1String(d.root) + name;
        }
        if (!listed(kCopied, sizeof kCopied / sizeof *kCopied, key))
            continue;
        // An empty value is dropped, except for the two capability keys, which pass as "KEY=".
        // This also ensures that value.at(0) below has a character to read.
        if (value.isEmpty() &&
            !listed(kEmptyMeansNone, sizeof kEmptyMeansNone / sizeof *kEmptyMeansNone, key))
            continue;
        // Unset, the error number shows as a number no assignment takes.
        if (key == QLatin1String("SystemCallErrorNumber") && !value.at(0).isLetter())
            continue;
        arguments << QStringLiteral("-p") << key + QLatin1Char('=') + value;
    }
    return arguments;
}

} // namespace health::sandbox
