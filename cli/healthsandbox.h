#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where "varnak --check-health" runs the checks: the system service runs them
// as its own user inside the unit's sandbox, so a check that passes in an
// admin's shell may fail there. Run by root where that unit is installed,
// the pre-check runs itself again inside the same sandbox through
// systemd-run, with the properties systemctl reports for the unit (drop-ins
// included).
namespace health::sandbox
{

constexpr char kSystemUnit[] = "varnak-system.service";

// The properties to ask systemctl for: the unit's user, environment and
// every sandboxing setting that a transient service accepts.
QStringList showProperties();

// `systemctl show -p ... UNIT` output (KEY=VALUE lines) as systemd-run
// arguments ("-p", "KEY=VALUE", ...). The unit's own directories become
// writable paths: the transient service must not create or remove them
// under the running service.
QStringList runArguments(const QByteArray &show);

// The value of `key` in `systemctl show` output, or an empty string.
QString shown(const QByteArray &show, const char *key);

} // namespace health::sandbox
